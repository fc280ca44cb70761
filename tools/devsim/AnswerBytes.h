#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DiscoveryDevice.h"

// Writers for the fixed-layout binary answers: big-endian numbers, zero-padded text, dotted
// numbers as bytes. Each writes inside `out` only.
namespace kestrine::devsim::bytes {

inline void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out.at(at + 1) = static_cast<uint8_t>(value);
    out.at(at) = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out.at(at + 3 - i) = static_cast<uint8_t>(value >> (8 * i));
}

// At most `size` bytes of `text`; the rest of the field stays zero.
inline void PutText(std::vector<uint8_t>& out, size_t at, size_t size, const std::string& text) {
    for (size_t i = 0; i < size && i < text.size(); ++i) {
        out.at(at + i) = static_cast<uint8_t>(text[i]);
    }
}

// `parts` dotted numbers; an empty or malformed text leaves zeros.
inline void PutDotted(std::vector<uint8_t>& out, size_t at, size_t parts, const std::string& text) {
    std::vector<uint8_t> values;
    if (!ParseDotted(text, parts, &values)) return;
    for (size_t i = 0; i < parts; ++i) out.at(at + i) = values[i];
}

}  // namespace kestrine::devsim::bytes
