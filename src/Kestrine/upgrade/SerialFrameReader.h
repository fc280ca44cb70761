#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrine {

// Reads one answer frame of a microcontroller's bootloader (FF AE EA, payload, FF BD DB) from the
// bytes a serial port delivers within one answer window, whatever the pieces.
//
// The window's bytes must begin with the head: anything else in front is noise and the window
// holds no frame. The frame ends at the first tail after at least one payload byte; what comes
// after it in the window is not looked at. At most kCapacity bytes are held: a window that fills
// them without a tail overflows. Once the reader has a verdict (frame, noise, overflow) it keeps
// it and takes no more bytes until Reset. Pure: no port. Internal: not installed.
class SerialFrameReader {
public:
    static constexpr size_t kCapacity = 4095;

    enum class Status {
        kNeedMore,  // no verdict yet
        kFrame,     // a complete frame: payload() holds its payload
        kNoise,     // the bytes did not begin with the head
        kOverflow,  // kCapacity bytes without a tail
    };

    // Takes bytes toward the frame and returns the verdict so far.
    Status Feed(const uint8_t* data, size_t size);
    void Reset();

    Status status() const { return status_; }
    // Bytes held; with kNeedMore, kCapacity - size() is what can still be taken.
    size_t size() const { return size_; }
    // The frame's payload; valid while status() is kFrame.
    const uint8_t* payload() const { return buf_ + 3; }
    size_t payload_size() const { return payload_size_; }

private:
    uint8_t buf_[kCapacity] = {};
    size_t size_ = 0;
    size_t payload_size_ = 0;
    Status status_ = Status::kNeedMore;
};

}  // namespace kestrine
