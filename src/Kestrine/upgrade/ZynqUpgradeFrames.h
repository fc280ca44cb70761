#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrine {

// The upgrade request of a Zynq device, as bytes. Pure: no socket, no file. Internal: not
// installed.
class ZynqUpgradeFrames {
public:
    // Command byte of the upgrade frames in either direction (after the 0x95 head).
    static constexpr uint8_t kUpgrade = 0x30;
    static constexpr size_t kRequestSize = 1047;
    static constexpr size_t kSizeOffset = 3;
    static constexpr size_t kDigestOffset = 7;
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kHeadOffset = 23;
    // How much of the firmware's start the device gets to inspect before it accepts.
    static constexpr size_t kHeadSize = 1024;

    // 95 30 01, the firmware size (big-endian), its MD5 digest, then the first kHeadSize bytes
    // of the firmware, zero-filled when it is shorter: always kRequestSize bytes. Bytes of
    // `head` beyond kHeadSize are not used.
    static std::vector<uint8_t> UpgradeRequest(uint32_t firmware_size,
                                               const uint8_t digest[kDigestSize],
                                               const uint8_t* head, size_t head_size);
};

}  // namespace kestrine
