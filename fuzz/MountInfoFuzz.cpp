// mountinfo text, from an exact-size copy of the input: every entry read is a line's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestrine/upgrade/MountInfo.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const kestrine::MountEntry& entry : kestrine::ParseMountInfo(text)) {
        Require(entry.mount_point.size() <= size && entry.root.size() <= size);
    }
    return 0;
}
