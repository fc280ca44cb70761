#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine::test {

// Bytes written as hexadecimal pairs separated by blanks: "FD BA 00".
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    return bytes;
}

inline std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// An expected record: zeros of `size` bytes with each piece written at its offset.
struct Piece {
    size_t offset;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> Layout(size_t size, std::initializer_list<Piece> pieces) {
    std::vector<uint8_t> out(size, 0);
    for (const Piece& piece : pieces) {
        for (size_t i = 0; i < piece.bytes.size(); ++i) out.at(piece.offset + i) = piece.bytes[i];
    }
    return out;
}

}  // namespace kestrine::test
