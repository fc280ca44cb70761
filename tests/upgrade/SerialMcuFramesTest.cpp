/*
 * Checks the serial MCU upgrade framing. SerialMcuFrames builds request payloads and wraps them
 * between a three-byte head and a three-byte tail. SerialFrameReader scans incoming bytes for one
 * such frame at the start of its window. Each packet payload is 520 bytes: 0x99 0x04, a big-endian
 * index and a two-byte checksum, then 512 data bytes padded with 0xFF. The reader tests share one
 * table of inputs and verdicts, fed whole, split at every offset and byte by byte, and expect the
 * same verdict each way; a verdict then holds until Reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/upgrade/SerialFrameReader.h"
#include "Kestrine/upgrade/SerialMcuFrames.h"

using kestrine::SerialFrameReader;
using kestrine::SerialMcuFrames;
using Bytes = std::vector<uint8_t>;
using Status = SerialFrameReader::Status;

namespace {

// Appends the parts in order, so reader inputs can be written as head, payload and tail pieces.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The markers Frame puts around every payload; the reader cases assemble their inputs from them.
const Bytes kHead = {0xFF, 0xAE, 0xEA};
const Bytes kTail = {0xFF, 0xBD, 0xDB};

TEST(SerialMcuFramesTest, RequestsHaveTheirExactBytes) {
    // Three head bytes, the two ConfirmPayload bytes, three tail bytes: 8 in all.
    EXPECT_EQ(SerialMcuFrames::Frame(SerialMcuFrames::ConfirmPayload().data(), 2),
              (Bytes{0xFF, 0xAE, 0xEA, 0x99, 0x02, 0xFF, 0xBD, 0xDB}));
    // The value goes in big-endian behind 0x99 0x03, so 1 becomes 0 0 0 1.
    EXPECT_EQ(SerialMcuFrames::InfoPayload(0x01020304), (Bytes{0x99, 0x03, 1, 2, 3, 4}));
    EXPECT_EQ(SerialMcuFrames::InfoPayload(1), (Bytes{0x99, 0x03, 0, 0, 0, 1}));
    EXPECT_EQ(
        Bytes(std::begin(SerialMcuFrames::kIapCommand), std::end(SerialMcuFrames::kIapCommand)),
        (Bytes{0x81, 0x01, 0x07, 0x99, 0x01, 0xFF}));
}

// The checksum is the low 16 bits of the sum of all 512 data and filler bytes, big-endian. For
// "one byte", 0x00 plus 511 × 0xFF gives 0x1FD01, so FD 01. For "whole", 512 × 0x10 gives 0x2000,
// so 20 00.
TEST(SerialMcuFramesTest, PacketsCarryIndexChecksumAndFiller) {
    const Bytes data = {0x01, 0x02, 0xFF};
    const struct {
        const char* name;
        uint32_t index;
        Bytes data;
        Bytes head;  // 99 04, index, checksum
        size_t filler;
    } cases[] = {
        // 512 FF bytes sum to 0x1FE00: the field holds FE 00.
        {"all filler", 1, {}, {0x99, 0x04, 0, 0, 0, 1, 0xFE, 0x00}, 512},
        {"one byte", 2, {0x00}, {0x99, 0x04, 0, 0, 0, 2, 0xFD, 0x01}, 511},
        {"three bytes", 0x01000000, data, {0x99, 0x04, 1, 0, 0, 0, 0xFC, 0x05}, 509},
        {"whole", 7, Bytes(512, 0x10), {0x99, 0x04, 0, 0, 0, 7, 0x20, 0x00}, 0},
        // Only 512 bytes are taken.
        {"longer", 7, Bytes(600, 0x10), {0x99, 0x04, 0, 0, 0, 7, 0x20, 0x00}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = SerialMcuFrames::PacketPayload(c.index, c.data.data(), c.data.size());
        // 8 head bytes plus 512 data bytes, whatever the input length.
        ASSERT_EQ(payload.size(), 520u);
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), c.head);
        // The data bytes actually copied; for "longer" that is 512 of its 600.
        const size_t kept = 512 - c.filler;
        EXPECT_EQ(Bytes(payload.begin() + 8, payload.begin() + 8 + kept),
                  Bytes(c.data.begin(), c.data.begin() + kept));
        EXPECT_EQ(Bytes(payload.begin() + 8 + kept, payload.end()), Bytes(c.filler, 0xFF));
        // Framing adds the 3-byte head and 3-byte tail: 520 + 6.
        EXPECT_EQ(SerialMcuFrames::Frame(payload.data(), payload.size()).size(), 526u);
    }
    // The count rounds up by 512-byte packets: 513 bytes need 2, and 256 KiB needs exactly 512.
    EXPECT_EQ(SerialMcuFrames::PacketCount(5), 1u);
    EXPECT_EQ(SerialMcuFrames::PacketCount(512), 1u);
    EXPECT_EQ(SerialMcuFrames::PacketCount(513), 2u);
    EXPECT_EQ(SerialMcuFrames::PacketCount(256 * 1024), 512u);
}

// The payload is compared only when the expected status is kFrame.
struct ReaderCase {
    const char* name;
    Bytes input;
    Status status;
    Bytes payload;  // with kFrame
};

std::vector<ReaderCase> readerCases() {
    // kCapacity - 6 payload bytes plus the 6 marker bytes fill the reader exactly. One more byte
    // must give kOverflow.
    Bytes largest = concat({kHead, Bytes(SerialFrameReader::kCapacity - 6, 0x55), kTail});
    Bytes too_long = concat({kHead, Bytes(SerialFrameReader::kCapacity - 5, 0x55), kTail});
    return {
        {"answer", concat({kHead, {0x99, 0xA0}, kTail}), Status::kFrame, {0x99, 0xA0}},
        {"the first of two",
         concat({kHead, {0x99, 0x02}, kTail, kHead, {0x99, 0x03}, kTail}),
         Status::kFrame,
         {0x99, 0x02}},
        {"partial tails inside",
         concat({kHead, {0xFF, 0xBD, 0x01, 0xFF}, kTail}),
         Status::kFrame,
         {0xFF, 0xBD, 0x01, 0xFF}},
        // At least one payload byte: a tail right behind the head is payload.
        {"tail behind the head", concat({kHead, kTail, {0x01}, kTail}), Status::kFrame,
         concat({kTail, {0x01}})},
        {"empty frame", concat({kHead, kTail}), Status::kNeedMore, {}},
        {"noise before the head", concat({{0x13}, kHead, {0x99, 0x02}, kTail}), Status::kNoise, {}},
        {"head cut short", {0xFF, 0xAE, 0x00}, Status::kNoise, {}},
        {"only a head", kHead, Status::kNeedMore, {}},
        {"no tail yet", concat({kHead, {0x99, 0xA0, 0xFF, 0xBD}}), Status::kNeedMore, {}},
        {"nothing", {}, Status::kNeedMore, {}},
        {"largest frame", largest, Status::kFrame, Bytes(SerialFrameReader::kCapacity - 6, 0x55)},
        {"one byte too long", too_long, Status::kOverflow, {}},
        {"flood", concat({kHead, Bytes(10000, 0xAA)}), Status::kOverflow, {}},
    };
}

// ASSERT stops on a wrong status before the payload is read. The size check holds even for the
// 10000-byte flood.
void expectVerdict(const SerialFrameReader& reader, const ReaderCase& c) {
    ASSERT_EQ(reader.status(), c.status);
    if (c.status == Status::kFrame) {
        EXPECT_EQ(Bytes(reader.payload(), reader.payload() + reader.payload_size()), c.payload);
    }
    EXPECT_LE(reader.size(), SerialFrameReader::kCapacity);
}

// A single Feed returns the same status that status() reports afterwards.
TEST(SerialFrameReaderTest, ReadsOneFrameFromTheStartOfTheWindow) {
    for (const ReaderCase& c : readerCases()) {
        SCOPED_TRACE(c.name);
        SerialFrameReader reader;
        EXPECT_EQ(reader.Feed(c.input.data(), c.input.size()), c.status);
        expectVerdict(reader, c);
    }
}

// Split 0 feeds an empty piece first, and split equal to the size feeds an empty piece last. Both
// must leave the verdict unchanged.
TEST(SerialFrameReaderTest, GivesTheSameVerdictWhateverThePieces) {
    for (const ReaderCase& c : readerCases()) {
        // Longer inputs are left out, to keep the number of splits small.
        if (c.input.size() > 64) continue;
        for (size_t split = 0; split <= c.input.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            SerialFrameReader reader;
            reader.Feed(c.input.data(), split);
            reader.Feed(c.input.data() + split, c.input.size() - split);
            expectVerdict(reader, c);
        }
        // This trace covers the rest of the loop body, so a failure below is reported as byte by
        // byte.
        SCOPED_TRACE(std::string(c.name) + ", byte by byte");
        SerialFrameReader reader;
        for (const uint8_t byte : c.input) reader.Feed(&byte, 1);
        expectVerdict(reader, c);
    }
}

// Once a verdict is reached, further feeds change neither it nor the payload. Even Feed(nullptr,
// 5) only returns kFrame. Reset clears a kNoise verdict so that a frame can be read again.
TEST(SerialFrameReaderTest, KeepsItsVerdictUntilReset) {
    SerialFrameReader reader;
    const Bytes noise = {0x00};
    const Bytes frame = concat({kHead, {0x99, 0x03}, kTail});
    EXPECT_EQ(reader.Feed(noise.data(), noise.size()), Status::kNoise);
    EXPECT_EQ(reader.Feed(frame.data(), frame.size()), Status::kNoise);
    reader.Reset();
    EXPECT_EQ(reader.Feed(frame.data(), frame.size()), Status::kFrame);
    EXPECT_EQ(reader.Feed(noise.data(), noise.size()), Status::kFrame);
    EXPECT_EQ(reader.payload_size(), 2u);
    EXPECT_EQ(reader.Feed(nullptr, 5), Status::kFrame);
}

}  // namespace
