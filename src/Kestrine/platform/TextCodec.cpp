#include "Kestrine/platform/TextCodec.h"

#include <locale.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

namespace kestrine::platform {

namespace {

// Switches the calling thread to the conversion locale for the lifetime of the object.
class ScopedCodecLocale {
public:
    ScopedCodecLocale() {
        const char* current = setlocale(LC_CTYPE, nullptr);
        if (current == nullptr || std::strcmp(current, "C") == 0 ||
            std::strcmp(current, "POSIX") == 0) {
            static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
            if (utf8 != nullptr) previous_ = uselocale(utf8);
        }
    }
    ~ScopedCodecLocale() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    ScopedCodecLocale(const ScopedCodecLocale&) = delete;
    ScopedCodecLocale& operator=(const ScopedCodecLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};

// wchar_t holds UCS-4 here. glibc still encodes and decodes values past U+10FFFF (as the old
// five- and six-byte UTF-8 did); those are no characters, so they count as unconvertible.
bool IsCodePoint(wchar_t wc) { return static_cast<unsigned long>(wc) <= 0x10FFFF; }

}  // namespace

std::wstring TextCodec::ToWide(const std::string& text) {
    if (text.empty()) return {};
    ScopedCodecLocale scoped;
    std::wstring out;
    out.reserve(text.size());
    std::mbstate_t state{};
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return {};
        if (!IsCodePoint(wc)) return {};
        if (n == 0) n = 1;  // an embedded zero is kept as a character
        out.push_back(wc);
        p += n;
        left -= n;
    }
    return out;
}

std::string TextCodec::ToNarrow(const std::wstring& text) {
    if (text.empty()) return {};
    ScopedCodecLocale scoped;
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t wc : text) {
        if (!IsCodePoint(wc)) return {};
        size_t n = std::wcrtomb(buf, wc, &state);
        if (n == static_cast<size_t>(-1)) return {};
        out.append(buf, n);
    }
    return out;
}

}  // namespace kestrine::platform
