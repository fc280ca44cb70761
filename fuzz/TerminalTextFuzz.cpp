// Device text made printable: whatever the bytes, the result is well-formed UTF-8 without a
// control character (C0, DEL, C1), so nothing a device names itself can steer a terminal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrine/TerminalText.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// Walks the text as UTF-8; false at a malformed sequence or a control character.
bool printableUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        uint32_t code = lead & (0xFFu >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        const uint32_t least = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
        if (code < least || code <= 0x9Fu || code > 0x10FFFFu) return false;
        if (code >= 0xD800u && code <= 0xDFFFu) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = kestrine::tool::Printable(text);
    Require(printableUtf8(shown));
    Require(shown.size() <= 4 * size);
    return 0;
}
