#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrine {

// Collects one Zynq device answer from the pieces a TCP connection delivers. Answers carry no
// length: an answer is complete once its fixed part has arrived (head, status, and the 8-byte
// head of a data answer; at least an 8-byte challenge), and then takes every byte delivered
// with that piece. Only one answer is ever outstanding, so nothing follows it. Pure: no socket.
// Internal: not installed.
class ZynqAnswerReader {
public:
    enum class Status { kNeedMore, kDone, kCorrupt };

    // Bytes kept of one answer; the rest of a longer one is dropped.
    static constexpr size_t kCapacity = 1024;
    static constexpr size_t kMinChallenge = 8;
    static constexpr size_t kMaxChallenge = 16;
    // Offset of the device data in a data answer.
    static constexpr size_t kDataOffset = 8;

    // Adds the next piece. After kDone or kCorrupt the next piece starts a new answer; bytes
    // ahead of an answer's head are skipped, and a piece of nothing else is kCorrupt.
    Status Feed(const uint8_t* data, size_t size);
    // Drops a partial answer.
    void Reset();

    // The answer of the last kDone: its bytes, followed by zeros up to kCapacity +
    // kDataOffset, so that data at offset 8 of a short answer reads as zeros, never past it.
    const uint8_t* frame() const { return buf_; }
    size_t size() const { return size_; }
    // Whether bytes beyond kCapacity were dropped.
    bool truncated() const { return truncated_; }
    // Bytes skipped ahead of the answer's head.
    size_t skipped() const { return skipped_; }
    uint8_t command() const { return buf_[1]; }
    uint8_t sub_command() const { return buf_[2]; }
    // The status byte (offset 3), or -1 when the answer has none.
    int status() const { return size_ > 3 ? buf_[3] : -1; }
    // The challenge of a 95 27 02 answer.
    const uint8_t* challenge() const { return buf_ + 3; }
    size_t challenge_size() const { return size_ > 3 ? size_ - 3 : 0; }

private:
    Status check() const;

    uint8_t buf_[kCapacity + kDataOffset] = {};
    size_t size_ = 0;
    bool truncated_ = false;
    bool finished_ = false;
    size_t skipped_ = 0;
};

}  // namespace kestrine
