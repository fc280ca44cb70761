// The Vuzo268 firmware container parser on arbitrary files. Parse sees an exact-size copy of
// the file's head, so that a read past it is caught; a sound container must account for every
// byte of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/upgrade/Vuzo268Firmware.h"

using kestrine::Vuzo268Firmware;

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::vector<uint8_t> head(data, data + std::min(size, Vuzo268Firmware::kMaxHeadSize));
    const Vuzo268Firmware::Layout layout =
        Vuzo268Firmware::Parse(head.data(), head.size(), static_cast<int64_t>(size));
    if (!layout.ok()) {
        Require(layout.packet_sizes.empty());
        Require(layout.status == UPDATE_FORMAT_ERROR ||
                layout.status == UPDATE_FIRMWARE_TYPE_ERROR ||
                layout.status == UPDATE_FILE_TOO_SMALL);
        return 0;
    }
    Require(layout.header_length >= 1 && layout.header_length <= Vuzo268Firmware::kMaxHeaderLength);
    Require(!layout.packet_sizes.empty() &&
            layout.packet_sizes.size() <= Vuzo268Firmware::kMaxPackets);
    Require(layout.size_fields.size() == layout.packet_sizes.size());
    int64_t total = 0;
    for (uint32_t packet : layout.packet_sizes) {
        Require(packet > 0);
        total += packet;
    }
    Require(total == layout.total);
    Require(layout.data_offset() + layout.total == static_cast<int64_t>(size));
    return 0;
}
