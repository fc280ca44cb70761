/*
 * Builds one frame at a time in buf_. Feed takes header bytes one by one and checks the first four
 * against the magic. Once sixteen bytes are held it reads the length, then copies the payload in
 * bulk. resync drops bytes until the held ones could start a frame.
 */
#include "Kestrine/upgrade/Vuzo268FrameReader.h"

#include <algorithm>
#include <cstring>

namespace kestrine {

using Frames = Vuzo268UpgradeFrames;

namespace {

constexpr size_t kMagicSize = sizeof(Frames::kMagic);

uint32_t wordAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

void Vuzo268FrameReader::Reset() {
    size_ = 0;
    payload_size_ = 0;
    has_frame_ = false;
}

uint32_t Vuzo268FrameReader::command() const { return wordAt(buf_ + 4); }

void Vuzo268FrameReader::resync() {
    do {
        // Example: held "II" loses its first byte and keeps "I", which matches the start of the
        // magic.
        std::memmove(buf_, buf_ + 1, --size_);
        ++skipped_;
    } while (size_ > 0 && std::memcmp(buf_, Frames::kMagic, std::min(size_, kMagicSize)) != 0);
}

size_t Vuzo268FrameReader::Feed(const uint8_t* data, size_t size) {
    if (has_frame_) Reset();
    if (data == nullptr) return 0;
    size_t taken = 0;
    while (taken < size && !has_frame_) {
        if (size_ < Frames::kHeaderSize) {
            buf_[size_++] = data[taken++];
            if (size_ <= kMagicSize) {
                if (buf_[size_ - 1] != Frames::kMagic[size_ - 1]) resync();
                continue;
            }
            if (size_ < Frames::kHeaderSize) continue;
            const uint32_t length = wordAt(buf_ + 12);
            if (length > Frames::kMaxPayload) {
                // Not a frame after all; a real one may begin inside these 16 bytes.
                resync();
                continue;
            }
            payload_size_ = length;
            // A header announcing a zero length is a complete frame at once.
            has_frame_ = length == 0;
            continue;
        }
        // Copies only up to the frame's end, so the bytes of a following answer stay in `data` for
        // the next Feed.
        const size_t count = std::min(Frames::kHeaderSize + payload_size_ - size_, size - taken);
        std::memcpy(buf_ + size_, data + taken, count);
        size_ += count;
        taken += count;
        has_frame_ = size_ == Frames::kHeaderSize + payload_size_;
    }
    return taken;
}

}  // namespace kestrine
