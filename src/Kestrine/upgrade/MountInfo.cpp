/*
 * Turns mountinfo text into a list of mounts. ParseMountInfo cuts the text into lines, and
 * ParseLine splits each line into fields, checks the device numbers with Number and unescapes the
 * root and mount point. A garbled line is dropped by itself and costs only its own entry.
 */
#include "Kestrine/upgrade/MountInfo.h"

#include <cstdlib>

namespace kestrine {

namespace {

constexpr size_t kMaxLines = 65536;
constexpr size_t kMaxLine = 8192;

// The kernel writes space, tab, newline and backslash in paths as \ and three octal digits.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash is decoded only when three characters follow it and all are octal digits.
        // "a\040b" becomes "a b", while "a\09b" or a trailing "\04" stay as written.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* digits = field.c_str() + i + 1;
            bool octal = true;
            for (int k = 0; k < 3; ++k) octal = octal && digits[k] >= '0' && digits[k] <= '7';
            if (octal) {
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool Number(const std::string& text, uint32_t* value) {
    // At most ten digits cannot overflow the 64-bit sum, and the range check then refuses
    // 4294967296 and above. An empty text or a sign is refused.
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

bool ParseLine(const std::string& line, MountEntry* entry) {
    std::vector<std::string> fields;
    size_t at = 0;
    // Runs of spaces yield no empty fields. Splitting stops after six because only the first five
    // are read; fields[2] is the header's field 3.
    while (at < line.size() && fields.size() < 6) {
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > at) fields.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    if (fields.size() < 5) return false;
    const size_t colon = fields[2].find(':');
    if (colon == std::string::npos || !Number(fields[2].substr(0, colon), &entry->major) ||
        !Number(fields[2].substr(colon + 1), &entry->minor)) {
        return false;
    }
    entry->root = Unescape(fields[3]);
    entry->mount_point = Unescape(fields[4]);
    return true;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    size_t at = 0;
    size_t lines = 0;
    while (at < text.size() && lines < kMaxLines) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        ++lines;
        MountEntry entry;
        // A line over kMaxLine bytes is skipped, but it still counts against kMaxLines, like any
        // empty or unreadable line.
        if (stop - at <= kMaxLine && ParseLine(text.substr(at, stop - at), &entry)) {
            entries.push_back(std::move(entry));
        }
        at = stop + 1;
    }
    return entries;
}

}  // namespace kestrine
