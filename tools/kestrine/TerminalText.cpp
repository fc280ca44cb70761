#include "TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace kestrine::tool {

namespace {

void escapeByte(std::string& out, uint8_t byte) {
    switch (byte) {
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    char hex[5];
    std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
    out += hex;
}

// Length of the well-formed UTF-8 sequence at text[i] that encodes a printable character beyond
// ASCII; 0 when there is none (a stray byte, an overlong or surrogate form, a C1 control).
size_t printableSequence(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = at(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (at(i + k) & 0x3Fu);
    }
    const uint32_t least = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
    if (code < least || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return 0;
    if (code <= 0x9Fu) return 0;  // C1 controls: U+009B is a CSI like ESC [
    return length;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const size_t length = byte >= 0x80 ? printableSequence(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            escapeByte(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace kestrine::tool
