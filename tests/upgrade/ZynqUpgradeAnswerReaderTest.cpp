/*
 * Tests a streaming reader that cuts device answers out of arbitrary TCP pieces. Frames start with
 * 0x95, followed by a command (0x27 for authentication or 0x30 for the upgrade) and a sub-code.
 * Answers come back as fixed-size byte arrays with a used size and field accessors. Bytes that
 * cannot form a frame are counted in skipped() and dropped. The bytes held between pieces,
 * pending(), must stay below kMaxFrame, even on endless junk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/upgrade/ZynqUpgradeAnswerReader.h"

using kestrine::ZynqUpgradeAnswerReader;
using Bytes = std::vector<uint8_t>;

namespace {

// Joins the byte vectors in the given order into one vector.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds the pieces in turn and gives the frames as bytes.
std::vector<Bytes> frames(ZynqUpgradeAnswerReader& reader, const std::vector<Bytes>& pieces) {
    // Each answer's used bytes become one frame, and pending() is checked after every piece so
    // that a reader holding too much shows up at the piece that caused it.
    std::vector<Bytes> out;
    for (const Bytes& piece : pieces) {
        for (const auto& answer : reader.Feed(piece.data(), piece.size())) {
            out.emplace_back(answer.bytes.begin(), answer.bytes.begin() + answer.size);
            // Whatever lies behind a frame reads as zeros.
            for (size_t i = answer.size; i < answer.bytes.size(); ++i) {
                EXPECT_EQ(answer.bytes[i], 0) << i;
            }
        }
        EXPECT_LT(reader.pending(), ZynqUpgradeAnswerReader::kMaxFrame);
    }
    return out;
}

// The head 0x95 0x27 0x02 is followed by 8 challenge bytes, which hold 0x95 0x30 0x01 0x01, the
// same bytes as kAccepted.
const Bytes kChallenge = {0x95, 0x27, 0x02, 0x11, 0x95, 0x30, 0x01, 0x01, 0xA5, 0x00, 0xFF};
const Bytes kAuthAccepted = {0x95, 0x27, 0x04, 0x01};
const Bytes kAuthRefused = {0x95, 0x27, 0x04, 0x00};
const Bytes kAccepted = {0x95, 0x30, 0x01, 0x01};
const Bytes kMismatch = {0x95, 0x30, 0x01, 0x02};
const Bytes kRefused = {0x95, 0x30, 0x01, 0x03};
// Progress reports carry a percentage byte after the report code; kFailed has none.
const Bytes kProgress = {0x95, 0x30, 0x10, 0x00, 42};
const Bytes kFinished = {0x95, 0x30, 0x10, 0x01, 100};
const Bytes kFinishedAtZero = {0x95, 0x30, 0x10, 0x01, 0};
const Bytes kFailed = {0x95, 0x30, 0x10, 0x02};

TEST(ZynqUpgradeAnswerReaderTest, EveryFrameWhereverTheConnectionCutsIt) {
    // Every kind of frame back to back. The challenge comes last, as nothing follows it before
    // it is answered; it carries bytes that look like a head and a frame.
    const std::vector<Bytes> all = {kAuthAccepted, kAuthRefused, kAccepted,       kMismatch,
                                    kRefused,      kProgress,    kFinishedAtZero, kFailed,
                                    kFinished,     kChallenge};
    Bytes stream;
    for (const Bytes& frame : all) stream.insert(stream.end(), frame.begin(), frame.end());

    // A cut at 0 or at the end makes one piece empty, so splits at both edges are covered.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ZynqUpgradeAnswerReader reader;
        EXPECT_EQ(frames(reader, {Bytes(stream.begin(), stream.begin() + cut),
                                  Bytes(stream.begin() + cut, stream.end())}),
                  all);
        EXPECT_EQ(reader.skipped(), 0u);
        EXPECT_EQ(reader.pending(), 0u);
    }
    // The hardest split: a piece boundary after every byte.
    ZynqUpgradeAnswerReader byte_by_byte;
    std::vector<Bytes> pieces;
    for (uint8_t byte : stream) pieces.push_back({byte});
    EXPECT_EQ(frames(byte_by_byte, pieces), all);
}

// code() joins the two bytes after the command big-endian. For example, kAccepted's 0x01 0x01
// gives 0x0101 and kProgress's 0x10 0x00 gives 0x1000 with value 42. Frames without a value byte
// read 0.
TEST(ZynqUpgradeAnswerReaderTest, AnswerFieldsOfEachKind) {
    const struct {
        Bytes frame;
        uint8_t command;
        uint16_t code;
        uint8_t value;
    } cases[] = {
        {kAuthRefused, 0x27, 0x0400, 0}, {kAccepted, 0x30, 0x0101, 0},
        {kRefused, 0x30, 0x0103, 0},     {kProgress, 0x30, 0x1000, 42},
        {kFinished, 0x30, 0x1001, 100},  {kFailed, 0x30, 0x1002, 0},
    };
    for (const auto& c : cases) {
        ZynqUpgradeAnswerReader reader;
        const auto answers = reader.Feed(c.frame.data(), c.frame.size());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command(), c.command);
        EXPECT_EQ(answers[0].code(), c.code);
        EXPECT_EQ(answers[0].value(), c.value);
    }
    ZynqUpgradeAnswerReader reader;
    const auto answers = reader.Feed(kChallenge.data(), kChallenge.size());
    ASSERT_EQ(answers.size(), 1u);
    // challenge() points at the 8 bytes after the head.
    EXPECT_EQ(Bytes(answers[0].challenge(), answers[0].challenge() + 8),
              Bytes(kChallenge.begin() + 3, kChallenge.end()));
}

// Every case leaves nothing pending, so a partial or invalid start is dropped once the next byte
// rules it out, and is not held.
TEST(ZynqUpgradeAnswerReaderTest, BytesOfNoFrameAreSkipped) {
    const struct {
        const char* what;
        Bytes input;
        std::vector<Bytes> frames;
        uint64_t skipped;
    } cases[] = {
        {"junk ahead", concat({{0x00, 0x13, 0x37}, kProgress}), {kProgress}, 3},
        {"unknown command", concat({{0x95, 0x28, 0x01, 0x01}, kAccepted}), {kAccepted}, 4},
        {"unknown authentication sub-command",
         concat({{0x95, 0x27, 0x05}, kAuthAccepted}),
         {kAuthAccepted},
         3},
        {"verdict that is neither", concat({{0x95, 0x27, 0x04, 0x02}, kFailed}), {kFailed}, 4},
        {"request answer out of range",
         concat({{0x95, 0x30, 0x01, 0x04}, kRefused}),
         {kRefused},
         4},
        {"report code out of range", concat({{0x95, 0x30, 0x10, 0x03}, kFinished}), {kFinished}, 4},
        {"head doubled", concat({{0x95}, kMismatch}), {kMismatch}, 1},
        {"a frame's start cut off by the next",
         concat({{0x95, 0x30, 0x10}, kFinished}),
         {kFinished},
         3},
        {"junk behind", concat({kAuthRefused, {'x', 'y'}}), {kAuthRefused}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZynqUpgradeAnswerReader reader;
        EXPECT_EQ(frames(reader, {c.input}), c.frames);
        EXPECT_EQ(reader.skipped(), c.skipped);
        EXPECT_EQ(reader.pending(), 0u);
    }
}

// A challenge followed by a block of bytes comes back as one frame, so the accepted request hidden
// in the tail is never parsed.
TEST(ZynqUpgradeAnswerReaderTest, ALongerChallengeKeepsItsExtraBytesOutOfTheStream) {
    // A device that sends a whole block; the tail holds what reads as an accepted request.
    const Bytes block = concat({kChallenge, {0x95, 0x30, 0x01, 0x01, 1, 2, 3, 4}});
    {
        ZynqUpgradeAnswerReader reader;
        EXPECT_EQ(frames(reader, {block}), std::vector<Bytes>{block});
    }
    // Cut within the required 8 bytes, the extra bytes still come with the rest.
    for (size_t cut = 1; cut < kChallenge.size(); ++cut) {
        ZynqUpgradeAnswerReader reader;
        EXPECT_EQ(frames(reader, {Bytes(block.begin(), block.begin() + cut),
                                  Bytes(block.begin() + cut, block.end())}),
                  std::vector<Bytes>{block})
            << cut;
    }
    // A block and more: no more than one block belongs to the challenge.
    ZynqUpgradeAnswerReader reader;
    // kFailed after the block is still parsed as its own frame.
    EXPECT_EQ(frames(reader, {concat({block, kFailed})}), (std::vector<Bytes>{block, kFailed}));
}

TEST(ZynqUpgradeAnswerReaderTest, EndlessJunkNeedsNoMemory) {
    ZynqUpgradeAnswerReader reader;
    // Heads with a start of a frame behind them, over and over, in pieces as a socket gives them.
    Bytes junk;
    while (junk.size() < 4096) junk.insert(junk.end(), {0x95, 0x30, 0x10, 0x95, 0x27});
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(reader.Feed(junk.data(), junk.size()).empty());
        ASSERT_LT(reader.pending(), ZynqUpgradeAnswerReader::kMaxFrame);
    }
    // A null pointer with a nonzero length yields no frames.
    EXPECT_TRUE(reader.Feed(nullptr, 10).empty());
    // Still in step for a real frame.
    const Bytes last = concat({{0x00}, kFinished});
    EXPECT_EQ(frames(reader, {last}), std::vector<Bytes>{kFinished});
}

}  // namespace
