#pragma once

#include <cstddef>
#include <cstdint>

#include "Kestrine/upgrade/Vuzo268UpgradeFrames.h"

namespace kestrine {

// Cuts the Vuzo268 upgrade service's answers out of the bytes a TCP connection delivers, by the
// length field of their header, whatever the pieces: an answer split over several reads comes
// out once, after its last byte; several answers in one read come out one by one.
//
// The device's answers always start with the magic "INF\0" and carry at most 1008 payload bytes.
// Bytes that cannot start a frame (no magic) are skipped until the next magic. A header that
// announces a longer payload is no frame either: its first byte is skipped and the search for a
// magic goes on from the next, so the answers behind it are still found. The reader holds at most
// one frame (1024 bytes), whatever it is fed. Pure: no socket. Internal: not installed.
class Vuzo268FrameReader {
public:
    static constexpr size_t kCapacity =
        Vuzo268UpgradeFrames::kHeaderSize + Vuzo268UpgradeFrames::kMaxPayload;

    // Takes bytes from `data` up to the end of the next frame and returns how many it took; at
    // least one when size is not 0. When they complete a frame, has_frame() holds until the
    // next Feed, which drops it first.
    size_t Feed(const uint8_t* data, size_t size);
    // Drops a partial or complete frame.
    void Reset();

    bool has_frame() const { return has_frame_; }
    // The frame's fields; valid while has_frame().
    uint32_t command() const;
    const uint8_t* payload() const { return buf_ + Vuzo268UpgradeFrames::kHeaderSize; }
    size_t payload_size() const { return payload_size_; }
    // Bytes held toward the next frame (the whole frame once complete).
    size_t size() const { return size_; }
    // Bytes skipped so far because they could not start a frame.
    size_t skipped() const { return skipped_; }

private:
    // Drops leading bytes until what is held could begin a frame.
    void resync();

    uint8_t buf_[kCapacity] = {};
    size_t size_ = 0;
    size_t payload_size_ = 0;
    bool has_frame_ = false;
    size_t skipped_ = 0;
};

}  // namespace kestrine
