// The walk through a camera's USB descriptors, on an exact-size copy of the input: it reads
// nothing past the end, and a unit it names was in the input behind the maker's GUID.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/devices/UvcExtensionUnit.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    for (int interface_number : {-1, 0}) {
        uint8_t unit = 0;
        const kestrine::UvcDescriptorWalk walk = kestrine::FindUvcExtensionUnit(
            bytes.data(), bytes.size(), kestrine::kUvcMakerUnitGuid, interface_number, &unit);
        if (walk != kestrine::UvcDescriptorWalk::Found) {
            Require(unit == 0);
            continue;
        }
        const auto& guid = kestrine::kUvcMakerUnitGuid;
        Require(std::search(bytes.begin(), bytes.end(), guid.begin(), guid.end()) != bytes.end());
    }
    return 0;
}
