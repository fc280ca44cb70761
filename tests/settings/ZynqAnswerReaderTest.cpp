/*
 * Checks how ZynqAnswerReader builds answers from pieces fed in any split. Each answer in kAnswers
 * is fed whole, then cut at every inner position, and the frame, its size and status() must come
 * out as listed. Feed returns kNeedMore until an answer is complete, kDone once it is, and
 * kCorrupt on bytes it rejects. One reader is reused across answers, and each answer starts
 * afresh. Later tests feed bytes ahead of an answer, an overlong challenge, a log larger than
 * kCapacity, a null pointer and an unknown command.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/settings/ZynqAnswerReader.h"

using kestrine::ZynqAnswerReader;
using Status = ZynqAnswerReader::Status;
using Bytes = std::vector<uint8_t>;

namespace {

Status feed(ZynqAnswerReader& reader, const Bytes& bytes) {
    return reader.Feed(bytes.data(), bytes.size());
}

// Complete answers of each kind, the length of their fixed part, and what they read as.
struct Answer {
    const char* what;
    Bytes bytes;
    size_t fixed;  // splits up to here yield the very same answer
    int status;
};

// Take the 12-byte info answer, whose fixed part is 8 bytes. A cut at 5 needs the rest and then
// yields all 12 bytes. A cut at 9 already completes, with just those 9 bytes.
const Answer kAnswers[] = {
    {"accepted change", {0x95, 0x28, 0x12, 0x01}, 4, 1},
    {"accepted change with head", {0x95, 0x28, 0x12, 0x01, 0, 0, 0, 0}, 4, 1},
    {"refused save", {0x95, 0x59, 0x02, 0x05}, 4, 5},
    {"info with data", {0x95, 0x28, 0x01, 0x01, 0, 0, 0, 0, 'K', 'B', '-', '1'}, 8, 1},
    {"mode answer", {0x95, 0x59, 0x80, 0x01, 0, 0, 0, 0}, 8, 1},
    {"failed query", {0x95, 0x28, 0x01, 0x02}, 4, 2},
    {"8-byte challenge", {0x95, 0x27, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}, 11, 1},
    {"verdict", {0x95, 0x27, 0x04, 0x00}, 4, 0},
};

TEST(ZynqAnswerReaderTest, SameAnswerWhereverTheConnectionSplitsIt) {
    for (const Answer& answer : kAnswers) {
        SCOPED_TRACE(answer.what);
        ZynqAnswerReader whole;
        ASSERT_EQ(feed(whole, answer.bytes), Status::kDone);
        EXPECT_EQ(Bytes(whole.frame(), whole.frame() + whole.size()), answer.bytes);
        EXPECT_EQ(whole.status(), answer.status);

        // Cuts run from 1 to size-1, so both pieces hold at least one byte.
        for (size_t cut = 1; cut < answer.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            ZynqAnswerReader reader;
            const Bytes first(answer.bytes.begin(), answer.bytes.begin() + cut);
            const Bytes rest(answer.bytes.begin() + cut, answer.bytes.end());
            const Status status = feed(reader, first);
            if (cut < answer.fixed) {
                ASSERT_EQ(status, Status::kNeedMore);
                ASSERT_EQ(feed(reader, rest), Status::kDone);
                EXPECT_EQ(Bytes(reader.frame(), reader.frame() + reader.size()), answer.bytes);
            } else {
                // Without a length, an answer ends with the piece that completes its fixed part.
                ASSERT_EQ(status, Status::kDone);
                EXPECT_EQ(Bytes(reader.frame(), reader.frame() + reader.size()), first);
            }
            // The status is the same on both paths, so it depends only on the fixed part, never on
            // the data after it.
            EXPECT_EQ(reader.status(), answer.status);
        }
    }
}

TEST(ZynqAnswerReaderTest, ByteByByteAndOneAfterAnother) {
    ZynqAnswerReader reader;
    const Bytes info = kAnswers[3].bytes;
    // Seven single bytes, at positions 0 to 6, never complete the eight-byte fixed part. The
    // eighth byte arrives together with the four data bytes.
    for (size_t i = 0; i + 1 < 8; ++i) ASSERT_EQ(reader.Feed(&info[i], 1), Status::kNeedMore);
    ASSERT_EQ(reader.Feed(&info[7], info.size() - 7), Status::kDone);
    // Reading a C string from offset 8 relies on a zero that follows the data inside the frame.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.frame()) + 8), "KB-1");
    // The next answer starts afresh.
    ASSERT_EQ(feed(reader, {0x95, 0x59, 0x02, 0x01}), Status::kDone);
    EXPECT_EQ(reader.size(), 4u);
    // Index 8 lies past the 4-byte answer, so the data of the earlier info answer must have been
    // cleared.
    EXPECT_EQ(reader.frame()[8], 0) << "data of a short answer reads as zeros";
}

TEST(ZynqAnswerReaderTest, HostileAnswers) {
    {
        ZynqAnswerReader reader;
        // These bytes lack the leading 0x95 that every answer here begins with, so the reader
        // reports kCorrupt. The next call can still complete an answer.
        EXPECT_EQ(feed(reader, {0x13, 0x37, 0x28}), Status::kCorrupt) << "no head";
        EXPECT_EQ(feed(reader, {0x95, 0x28, 0x10, 0x01}), Status::kDone) << "recovers";
        // The tail of an answer cut after its fixed part, with the next answer behind it.
        EXPECT_EQ(feed(reader, {0, 0, 0, 0, 0x95, 0x59, 0x02, 0x01}), Status::kDone);
        EXPECT_EQ(Bytes(reader.frame(), reader.frame() + reader.size()),
                  (Bytes{0x95, 0x59, 0x02, 0x01}));
        // The four zero bytes ahead of the next answer are dropped and counted, and they never
        // appear in the frame.
        EXPECT_EQ(reader.skipped(), 4u);
    }
    {
        ZynqAnswerReader reader;
        Bytes challenge = {0x95, 0x27, 0x02};
        challenge.resize(3 + 17, 0xAB);
        // Seventeen challenge bytes are refused and sixteen are accepted, so challenge_size() tops
        // out at 16.
        EXPECT_EQ(feed(reader, challenge), Status::kCorrupt) << "challenge longer than a block";
        challenge.resize(3 + 16);
        EXPECT_EQ(feed(reader, challenge), Status::kDone);
        EXPECT_EQ(reader.challenge_size(), 16u);
    }
    {
        ZynqAnswerReader reader;
        Bytes log = {0x95, 0x28, 0x04, 0x01, 0, 0, 0, 0};
        log.resize(5000, 'L');
        ASSERT_EQ(feed(reader, log), Status::kDone);
        // The 5000-byte log is cut to kCapacity bytes and flagged as truncated. The frame buffer
        // holds one byte more, and that byte stays zero.
        EXPECT_EQ(reader.size(), ZynqAnswerReader::kCapacity);
        EXPECT_TRUE(reader.truncated());
        EXPECT_EQ(reader.frame()[ZynqAnswerReader::kCapacity], 0) << "zeros follow the copy";
    }
    {
        ZynqAnswerReader reader;
        // A null pointer with a nonzero size is treated as no input and leaves the reader waiting.
        EXPECT_EQ(reader.Feed(nullptr, 10), Status::kNeedMore);
        // A command byte outside the known set still ends the answer after its two bytes, and
        // status() gives -1.
        EXPECT_EQ(feed(reader, {0x95, 0x42}), Status::kDone) << "unknown command: data as is";
        EXPECT_EQ(reader.status(), -1);
    }
}

}  // namespace
