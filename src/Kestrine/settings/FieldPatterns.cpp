/*
 * Checks settings fields against regular expressions. Each public check goes through matches,
 * which compiles its pattern anew on every call and requires the whole text to match, not just a
 * part of it.
 */
#include "Kestrine/settings/FieldPatterns.h"

#include <regex>

namespace kestrine {

namespace {

bool matches(const std::string& text, const char* pattern_text) {
    // One compiled pattern per call site would be faster; these checks run once per request.
    const std::regex pattern(pattern_text);
    return std::regex_match(text, pattern);
}

}  // namespace

bool IsIpv4Field(const std::string& text) {
    return matches(text, R"(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
                         R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)");
}

bool IsMacField(const std::string& text) {
    return matches(text,
                   "([0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{2})");
}

bool IsRV1109Serial(const std::string& text) { return matches(text, "[0-9A-Za-z]{10,32}"); }

bool IsVuzo268Serial(const std::string& text) { return matches(text, "[0-9A-Za-z]{3,32}"); }

bool IsVuzo268Model(const std::string& text) { return matches(text, "[0-9A-Za-z_-]{3,32}"); }

}  // namespace kestrine
