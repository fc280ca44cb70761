#pragma once

#include <string>

namespace kestrine {

// Whole-field checks of settings before anything is sent.
bool IsIpv4Field(const std::string& text);
// Six upper-case hexadecimal pairs joined by '-'.
bool IsMacField(const std::string& text);
// RV1109 serial numbers: 10 to 32 letters and digits.
bool IsRV1109Serial(const std::string& text);
// Vuzo268 serial numbers: 3 to 32 letters and digits.
bool IsVuzo268Serial(const std::string& text);
// Vuzo268 models: 3 to 32 letters, digits, '_' and '-'.
bool IsVuzo268Model(const std::string& text);

}  // namespace kestrine
