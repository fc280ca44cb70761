#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <string>

#include "Kestrine/platform/TextCodec.h"

using kestrine::platform::TextCodec;

namespace {

struct Pair {
    std::string narrow;
    std::wstring wide;
};

// The same text in UTF-8 and as wide characters, an embedded zero included.
const Pair kUtf8Pairs[] = {
    {"plain", L"plain"},
    {"Gr\xC3\xBC\xC3\x9F"
     "e",
     L"Gr\u00FC\u00DFe"},
    {"\xE6\x9D\xB1\xE4\xBA\xAC", L"\u6771\u4EAC"},
    {"\xF0\x9F\x8E\xA5", L"\U0001F3A5"},
    {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

void ExpectRoundTrips() {
    for (const Pair& p : kUtf8Pairs) {
        EXPECT_EQ(TextCodec::ToWide(p.narrow), p.wide) << p.narrow;
        EXPECT_EQ(TextCodec::ToNarrow(p.wide), p.narrow) << p.narrow;
    }
}

// Switches the global LC_CTYPE for one test and restores it.
class GlobalCtype {
public:
    explicit GlobalCtype(const char* name) : saved_(setlocale(LC_CTYPE, nullptr)) {
        ok_ = setlocale(LC_CTYPE, name) != nullptr;
    }
    ~GlobalCtype() { setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

TEST(TextCodec, CLocaleConvertsUtf8AndRestoresThreadLocale) {
    GlobalCtype ctype("C");
    ASSERT_TRUE(ctype.ok());
    ExpectRoundTrips();
    EXPECT_EQ(TextCodec::ToWide(""), L"");
    EXPECT_EQ(TextCodec::ToNarrow(L""), "");
    // The UTF-8 locale is used for the conversion only.
    EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
}

TEST(TextCodec, Utf8LocaleConvertsTheSame) {
    GlobalCtype ctype("C.UTF-8");
    if (!ctype.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    ExpectRoundTrips();
}

TEST(TextCodec, InvalidInputGivesEmptyText) {
    const std::string narrow[] = {
        "\xFF",
        "ok\xC3\x28",        // a lead byte without its continuation
        "ok\xE6\x9D",        // cut off at the end
        "\xC0\xAF",          // overlong encoding
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
    };
    for (const std::string& text : narrow) EXPECT_EQ(TextCodec::ToWide(text), L"") << text;

    const std::wstring wide[] = {
        std::wstring(1, static_cast<wchar_t>(0xD800)),
        std::wstring(L"ok") + static_cast<wchar_t>(0x110000),
    };
    for (const std::wstring& text : wide) EXPECT_EQ(TextCodec::ToNarrow(text), "");
}

TEST(TextCodec, SingleByteLocaleUsesItsOwnEncoding) {
    GlobalCtype ctype("en_US.ISO-8859-1");
    if (!ctype.ok()) GTEST_SKIP() << "no ISO-8859-1 locale";
    EXPECT_EQ(TextCodec::ToWide("caf\xE9"), L"caf\u00E9");
    EXPECT_EQ(TextCodec::ToNarrow(L"caf\u00E9"), "caf\xE9");
}

}  // namespace
