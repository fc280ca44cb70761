#pragma once

#include <string>

namespace kestrine::platform {

// Conversions between narrow text and wide text. Narrow text is in the multibyte encoding of the
// process's locale (LC_CTYPE); when that locale is "C" or "POSIX", UTF-8 is used instead, so
// that device names outside ASCII survive a host that never called setlocale.
class TextCodec {
public:
    // Both return an empty string when the input is empty or holds a sequence that cannot be
    // converted.
    static std::wstring ToWide(const std::string& text);
    static std::string ToNarrow(const std::wstring& text);
};

}  // namespace kestrine::platform
