/*
 * Checks Printable case by case: printable ASCII and well-formed UTF-8 come back unchanged, while
 * control bytes, DEL, backslash, C1 codes (raw or UTF-8 encoded) and invalid UTF-8 (overlong,
 * truncated, surrogate) become visible escapes, one per offending byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrine/TerminalText.h"

using kestrine::tool::Printable;

namespace {

TEST(TerminalTextTest, ControlCharactersBecomeVisibleEscapes) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // The shown strings hold the printed form, so a C++ "\\x1b" is the four characters backslash,
    // x, 1, b. Doubling a real backslash is what keeps that form from being mistaken for an
    // escaped byte. The zero byte needs the length-3 constructor, or the literal would end at it.
    const Case cases[] = {
        {"plain", "IPC-RV 3000", "IPC-RV 3000"},
        {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"recolour", "\x1b[31mred", "\\x1b[31mred"},
        {"fake row", "cam\r\nzynq  10.0.0.66", "cam\\r\\nzynq  10.0.0.66"},
        {"tab, bell, DEL", "a\tb\x07\x7f", "a\\tb\\x07\\x7f"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"backslash stays unambiguous", "a\\x1b", "a\\\\x1b"},
        {"UTF-8 passes", "Kamera \xc3\xa4\xe2\x82\xac", "Kamera \xc3\xa4\xe2\x82\xac"},
        {"raw C1 CSI",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"UTF-8 encoded C1 CSI",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"truncated sequence", "x\xe2\x82", "x\\xe2\\x82"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with its case name, since all cases share one EXPECT.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printable(c.text), c.shown);
    }
}

}  // namespace
