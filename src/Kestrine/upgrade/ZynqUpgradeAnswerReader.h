#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrine {

// Cuts what a Zynq device sends during an upgrade into its frames. The frames carry no length;
// each kind has a fixed one:
//
//   95 27 02 + 8 challenge bytes   11   (a device may send up to one 16-byte block, see below)
//   95 27 04 00 | 01                4   authentication refused | accepted
//   95 30 01 01 | 02 | 03           4   request accepted | firmware does not match | refused
//   95 30 10 00 P | 01 P            5   progress P | finished at P
//   95 30 10 02                     4   failed on the device
//
// Frames may be split across pieces or share one; whatever is no such frame is skipped a byte
// at a time until the next head, so a device sending junk costs time but never memory. A device
// that sends more challenge bytes than the 8 the answer uses sends them in the same piece and
// nothing else before it hears the answer: the extra bytes of that piece, up to one block in
// all, belong to the challenge. Pure: no socket. Internal: not installed.
class ZynqUpgradeAnswerReader {
public:
    static constexpr size_t kChallengeSize = 8;
    static constexpr size_t kMaxChallenge = 16;
    static constexpr size_t kMaxFrame = 3 + kMaxChallenge;

    struct Answer {
        // The frame's bytes, then zeros.
        std::array<uint8_t, kMaxFrame> bytes{};
        size_t size = 0;

        uint8_t command() const { return bytes[1]; }
        uint8_t sub_command() const { return bytes[2]; }
        // Third byte high, fourth low.
        uint16_t code() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
        // The fifth byte: the percentage of a progress or finished frame.
        uint8_t value() const { return bytes[4]; }
        // The first kChallengeSize bytes of a challenge frame.
        const uint8_t* challenge() const { return bytes.data() + 3; }
    };

    // The length of the frame at the start of data: 0 when it is the start of one but more is
    // needed, -1 when no frame starts there.
    static long FrameLength(const uint8_t* data, size_t size);

    // The frames completed by the next piece, in order. A partial frame at the end is kept for
    // the next piece.
    std::vector<Answer> Feed(const uint8_t* data, size_t size);
    // Drops a partial frame and the counts.
    void Reset();

    // Bytes of a partial frame held back; always less than kMaxFrame.
    size_t pending() const { return pending_size_; }
    // Bytes skipped as no frame since the last Reset.
    uint64_t skipped() const { return skipped_; }

private:
    std::array<uint8_t, kMaxFrame> pending_{};
    size_t pending_size_ = 0;
    uint64_t skipped_ = 0;
};

}  // namespace kestrine
