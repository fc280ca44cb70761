/*
 * Table-driven checks of the XTools helpers: trimming, splitting, hex text to bytes and back,
 * case-insensitive comparison, narrow and wide string conversion, and the elapsed-time printer.
 * Output buffers are pre-filled with kUntouched so that each case shows exactly how many bytes a
 * call wrote. str2hex inputs go through ExactCopy so that a read past the terminator is caught.
 * Printed diagnostics are captured from standard output and compared exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XTools.h"

using ::testing::MatchesRegex;

namespace {

using Bytes = std::vector<unsigned char>;
// Filler byte; any byte still holding it was not written by the call under test.
constexpr unsigned char kUntouched = 0xEE;

// A heap copy of exactly strlen + 1 bytes, so that AddressSanitizer sees any read past the zero.
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

TEST(XTools, TrimRemovesWhiteSpaceAtTheRequestedEnds) {
    struct Case {
        std::string in, ltrimmed, rtrimmed, trimmed;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"  a b \t\n", "a b \t\n", "  a b", "a b"},
        {" \t\r\n\v\f", "", "", ""},
        {"\tx", "x", "\tx", "x"},
        // Bytes above 0x7F are negative as signed characters and never white space.
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        std::string l = c.in, r = c.in, t = c.in;
        // Each trim changes the string in place and returns a reference to that same string.
        EXPECT_EQ(&XTools::ltrim(l), &l);
        EXPECT_EQ(&XTools::rtrim(r), &r);
        EXPECT_EQ(&XTools::trim(t), &t);
        EXPECT_EQ(l, c.ltrimmed) << '"' << c.in << '"';
        EXPECT_EQ(r, c.rtrimmed) << '"' << c.in << '"';
        EXPECT_EQ(t, c.trimmed) << '"' << c.in << '"';
    }
}

TEST(XTools, SplitOverloadsFollowGetline) {
    struct Case {
        std::string text;
        char delim;
        std::vector<std::string> pieces;
    };
    // Splitting works like getline: empty text gives no pieces, a trailing delimiter adds no empty
    // piece, while a leading or doubled one does.
    const Case cases[] = {
        {"a,,b,", ',', {"a", "", "b"}}, {"", ',', {}},         {",", ',', {""}},
        {",a", ',', {"", "a"}},         {"abc", ',', {"abc"}}, {"a b  c", ' ', {"a", "b", "", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        EXPECT_EQ(XTools::split(c.text, c.delim), c.pieces);
        EXPECT_EQ(XTools::split(c.text.c_str(), c.delim), c.pieces);

        // Appends behind what the vector already holds.
        std::vector<std::string> elems = {"kept"};
        EXPECT_EQ(&XTools::split(c.text, c.delim, elems), &elems);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(elems, expected);
    }
    // A null C string gives an empty vector.
    EXPECT_TRUE(XTools::split(static_cast<const char*>(nullptr), ',').empty());
}

TEST(XTools, HexStrToBytesRightAlignsDigitsInCountDigits) {
    struct Case {
        std::string text;
        int count;
        Bytes bytes;  // also the expected result: its size
    };
    // count is in hex digits and count / 2 bytes are written; "0x1A2B" with 8 keeps 1A2B, pads it
    // to 00001A2B and writes 00 00 1A 2B, returning 4.
    const Case cases[] = {
        {"0x1A2B", 8, {0x00, 0x00, 0x1A, 0x2B}},
        {"0x1A2B", 4, {0x1A, 0x2B}},
        {"123456789a", 8, {0x34, 0x56, 0x78, 0x9A}},  // only the last eight digits
        {"ABC", 4, {0x0A, 0xBC}},
        {"", 4, {0x00, 0x00}},
        {"0x", 4, {0x00, 0x00}},
        {"1x2345", 8, {0x00, 0x00, 0x23, 0x45}},  // digits before the "x" are prefix
        // Refused counts write nothing.
        {"0x1A2B", 6, {}},
        {"0x1A2B", 2, {}},
        {"0x1A2B", 0, {}},
        {"0x1A2B", -4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " count " + std::to_string(c.count));
        // Eight bytes cover the largest case; everything beyond the expected bytes must stay
        // untouched.
        Bytes out(8, kUntouched);
        EXPECT_EQ(HexStrToBytes(c.text, out.data(), c.count), static_cast<int>(c.bytes.size()));
        Bytes expected = c.bytes;
        expected.resize(out.size(), kUntouched);
        EXPECT_EQ(out, expected);
    }
}

TEST(XTools, Hex2StrWritesUpperCaseDigitsAndNoTerminator) {
    struct Case {
        Bytes in;
        std::string text;
    };
    const Case cases[] = {
        {{0x0F, 0xA0}, "0FA0"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::string out(20, '#');
        // Each byte becomes two upper-case digits and no terminator follows, so the '#' padding
        // right after the text survives.
        hex2str(c.in.data(), static_cast<int>(c.in.size()), out.data());
        EXPECT_EQ(out, c.text + std::string(20 - c.text.size(), '#'));
    }
}

TEST(XTools, Str2HexConvertsPairsAndReportsInvalidOnes) {
    struct Case {
        std::string text;
        int count;
        Bytes bytes;
        int reports;  // lines "Invalid hex text: <text>" on standard output
    };
    // count is in characters of text and each pair of characters gives one byte.
    const Case cases[] = {
        {"0fa0", 4, {0x0F, 0xA0}, 0},
        {"00ff7e", 6, {0x00, 0xFF, 0x7E}, 0},
        {"0fa0", 3, {0x0F, 0xA0}, 0},  // an odd count still converts its last pair
        {"0fa0", 2, {0x0F}, 0},
        // Upper case is not valid, yet each pair is stored as (high * 16 + low) mod 256 of
        // the out-of-range nibbles.
        {"0FA0", 4, {0xEF, 0xA0}, 2},
        {"0g", 2, {0x10}, 1},
        // A count beyond the text stops at its end.
        {"0fa0", 64, {0x0F, 0xA0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " count " + std::to_string(c.count));
        const auto text = ExactCopy(c.text);
        Bytes out(40, kUntouched);
        ::testing::internal::CaptureStdout();
        // str2hex returns 0 even when it reported invalid pairs.
        EXPECT_EQ(str2hex(text.get(), c.count, out.data()), 0);
        const std::string printed = ::testing::internal::GetCapturedStdout();

        Bytes expected = c.bytes;
        expected.resize(out.size(), kUntouched);
        EXPECT_EQ(out, expected);
        std::string reports;
        for (int i = 0; i < c.reports; ++i) reports += "Invalid hex text: " + c.text + "\n";
        EXPECT_EQ(printed, reports);
    }
}

// "0fa" with count 1000: the last pair is 'a' and the zero, conversion stops there, and out[2]
// staying untouched shows no third byte was written.
TEST(XTools, Str2HexOddTextWithLargeCountReadsNoFurtherThanItsZero) {
    const auto text = ExactCopy("0fa");
    Bytes out(4, kUntouched);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(str2hex(text.get(), 1000, out.data()), 0);
    // The zero behind "a" is no hex digit.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid hex text: 0fa\n");
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(out[2], kUntouched);
}

TEST(XTools, Str2HexRefusesNullOrEmptyTextAndCountBelowOne) {
    struct Case {
        const char* text;
        int count;
    };
    const Case cases[] = {{nullptr, 4}, {"", 4}, {"0fa0", 0}, {"0fa0", -2}};
    for (const Case& c : cases) {
        Bytes out(4, kUntouched);
        // Null or empty text and counts below 1 return -1 and leave out unchanged.
        EXPECT_EQ(str2hex(c.text, c.count, out.data()), -1);
        EXPECT_EQ(out, Bytes(4, kUntouched));
    }
}

TEST(XTools, IgnoreCaseCompareIgnoresOnlyLetterCase) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Hello", "hELLO", true}, {"", "", true},         {"1-x_Z", "1-X_z", true},
        {"abc", "abd", false},    {"abc", "abcd", false}, {"abc", "", false},
    };
    for (const Case& c : cases) {
        // Each pair is checked in both orders; a string and a longer one that starts with it
        // compare unequal.
        EXPECT_EQ(ignoreCaseCompare(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ignoreCaseCompare(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

// The test process keeps the "C" locale, where narrow text is taken as UTF-8.
TEST(XTools, AnsiWideRoundTripsUtf8AndGivesEmptyOnFailure) {
    const std::string narrow =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xA5";
    const std::wstring wide = L"Gr\u00FC\u00DFe \u6771\u4EAC \U0001F3A5";
    EXPECT_EQ(AnsiStringToWString(narrow), wide);
    EXPECT_EQ(WStringToAnsiString(wide), narrow);

    // A lead byte followed by '(' is an invalid sequence, so the whole result is empty instead of
    // a partial conversion.
    EXPECT_EQ(AnsiStringToWString("ok\xC3\x28"), L"");
    EXPECT_EQ(AnsiStringToWString(""), L"");
    EXPECT_EQ(WStringToAnsiString(L""), "");
}

TEST(XTools, PrintMsFirstCallStartsAndLaterLabelledCallsPrint) {
    ::testing::internal::CaptureStdout();
    XTools::print_ms("start");
    XTools::print_ms("step");
    XTools::print_ms("");
    XTools::print_ms("again");
    // The first call only starts the clock and prints nothing, an empty label prints nothing, and
    // each later labelled call prints "label = number".
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                MatchesRegex("step = [0-9]+\nagain = [0-9]+\n"));
}

}  // namespace
