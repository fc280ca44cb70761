/*
 * Wraps the regex field checks for settings text and converts accepted addresses into bytes. The
 * parse functions validate before writing, so a false return leaves the output array untouched.
 */
#include "Kestrine/settings/SettingsText.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kestrine/runtime/XTools.h"
#include "Kestrine/settings/FieldPatterns.h"

namespace kestrine {

std::string SettingsText::Field(const char* field, size_t capacity) {
    if (field == nullptr) return {};
    // memchr looks at no more than capacity bytes, so a field without a zero yields all capacity
    // bytes.
    const void* end = std::memchr(field, '\0', capacity);
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : capacity;
    return std::string(field, length);
}

bool SettingsText::IsIpv4(const std::string& text) { return IsIpv4Field(text); }

bool SettingsText::IsMac(const std::string& text) { return IsMacField(text); }

bool SettingsText::ParseIpv4(const std::string& text, uint8_t octets[4]) {
    if (!IsIpv4(text)) return false;
    const std::vector<std::string> parts = XTools::split(text, '.');
    if (parts.size() != 4) return false;
    // The pattern already limits each octet to 0-255, so the narrowing cast keeps the value; "010"
    // gives 10.
    for (size_t i = 0; i < 4; ++i) octets[i] = static_cast<uint8_t>(std::atoi(parts[i].c_str()));
    return true;
}

bool SettingsText::ParseMac(const std::string& text, uint8_t bytes[6]) {
    if (!IsMac(text)) return false;
    const std::vector<std::string> parts = XTools::split(text, '-');
    if (parts.size() != 6) return false;
    for (size_t i = 0; i < 6; ++i) {
        // Each part is exactly two upper-case hex digits, so the value fits a byte.
        bytes[i] = static_cast<uint8_t>(std::strtoul(parts[i].c_str(), nullptr, 16));
    }
    return true;
}

}  // namespace kestrine
