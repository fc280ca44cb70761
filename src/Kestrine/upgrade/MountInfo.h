#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

// One mount as /proc/self/mountinfo describes it.
struct MountEntry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;         // the part of the file system mounted, "/" for all of it
    std::string mount_point;  // with the kernel's octal escapes (\040 ...) undone
};

// Reads mountinfo text: a line per mount, fields split by spaces, field 3 "major:minor", field 4
// the root, field 5 the mount point. Lines that do not have that shape are passed over; at most
// 65536 lines of at most 8192 bytes are read. Pure.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

}  // namespace kestrine
