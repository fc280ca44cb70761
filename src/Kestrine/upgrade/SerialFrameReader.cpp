/*
 * Recognises one bootloader frame byte by byte in a fixed buffer. The first three bytes are
 * matched against the head, and each later byte checks whether the buffer now ends in the tail.
 */
#include "Kestrine/upgrade/SerialFrameReader.h"

#include <algorithm>

#include "Kestrine/upgrade/SerialMcuFrames.h"

namespace kestrine {

namespace {

constexpr size_t kHeadSize = sizeof(SerialMcuFrames::kHead);
constexpr size_t kTailSize = sizeof(SerialMcuFrames::kTail);
// A tail starts behind the head and at least one payload byte.
constexpr size_t kFirstTail = kHeadSize + 1;

}  // namespace

void SerialFrameReader::Reset() {
    size_ = 0;
    payload_size_ = 0;
    status_ = Status::kNeedMore;
}

SerialFrameReader::Status SerialFrameReader::Feed(const uint8_t* data, size_t size) {
    if (status_ != Status::kNeedMore || data == nullptr) return status_;
    for (size_t i = 0; i < size; ++i) {
        buf_[size_++] = data[i];
        if (size_ <= kHeadSize) {
            if (buf_[size_ - 1] != SerialMcuFrames::kHead[size_ - 1])
                return status_ = Status::kNoise;
            continue;
        }
        // The shortest frame is seven bytes, FF AE EA 01 FF BD DB. A tail straight after the head
        // is taken as payload. The overflow test comes after this check, so a tail ending at byte
        // 4095 still counts.
        if (size_ >= kFirstTail + kTailSize &&
            std::equal(buf_ + size_ - kTailSize, buf_ + size_, SerialMcuFrames::kTail)) {
            payload_size_ = size_ - kHeadSize - kTailSize;
            return status_ = Status::kFrame;
        }
        if (size_ == kCapacity) return status_ = Status::kOverflow;
    }
    return status_;
}

}  // namespace kestrine
