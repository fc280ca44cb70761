#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrine {

// Checks and conversions of the text fields of the settings records. Internal: not installed.
class SettingsText {
public:
    // The text of a fixed character field, up to its first zero or its end: a field that the
    // host filled to the brim is never read past.
    template <size_t N>
    static std::string Field(const char (&field)[N]) {
        return Field(field, N);
    }
    static std::string Field(const char* field, size_t capacity);

    // A dotted IPv4 address with four decimal octets of at most 255.
    static bool IsIpv4(const std::string& text);
    // Six pairs of upper-case hexadecimal digits joined by '-'.
    static bool IsMac(const std::string& text);

    // The four octets of an address that IsIpv4 accepts; false otherwise.
    static bool ParseIpv4(const std::string& text, uint8_t octets[4]);
    // The six bytes of an address that IsMac accepts; false otherwise.
    static bool ParseMac(const std::string& text, uint8_t bytes[6]);
};

}  // namespace kestrine
