/*
 * Builds the fixed 1047-byte upgrade request. Head and command bytes come first, then the firmware
 * size with its most significant byte first (0x00012345 becomes 00 01 23 45 at offsets 3 to 6),
 * then the digest and up to kHeadSize firmware bytes, all in a zero-filled buffer. A null digest
 * or head leaves its field zero.
 */
#include "Kestrine/upgrade/ZynqUpgradeFrames.h"

#include <algorithm>

#include "Kestrine/settings/ZynqSettingsFrames.h"

namespace kestrine {

std::vector<uint8_t> ZynqUpgradeFrames::UpgradeRequest(uint32_t firmware_size,
                                                       const uint8_t digest[kDigestSize],
                                                       const uint8_t* head, size_t head_size) {
    std::vector<uint8_t> out(kRequestSize, 0);
    out[0] = ZynqSettingsFrames::kHead;
    out[1] = kUpgrade;
    out[2] = 0x01;
    for (size_t i = 0; i < 4; ++i) {
        out[kSizeOffset + i] = static_cast<uint8_t>(firmware_size >> (24 - 8 * i));
    }
    if (digest != nullptr) std::copy(digest, digest + kDigestSize, out.begin() + kDigestOffset);
    if (head != nullptr) {
        std::copy(head, head + std::min(head_size, kHeadSize), out.begin() + kHeadOffset);
    }
    return out;
}

}  // namespace kestrine
