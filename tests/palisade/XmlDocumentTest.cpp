/*
 * Checks that XmlShapeWithinBounds turns down SOAP answers whose attribute count, nesting depth,
 * namespaces in scope, node count or document type pass the kMaxXml limits, and that XmlDocument
 * fails to parse exactly those answers. Small helpers build the bodies: runs of attributes, nested
 * elements, repeated pieces, and a little-endian UTF-16 copy with a byte-order mark. Every case is
 * wrapped in the same envelope, and both calls must agree on it. A last test runs the scan over
 * every captured camera answer in the fixtures folder.
 */
#include "XmlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace palisade;

const std::string kEnvelopeStart =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
const std::string kEnvelopeEnd = "</s:Body></s:Envelope>";

// Each value holds a '>', so only a scan that respects quotes counts these attributes right. The
// index keeps names distinct, since XML forbids duplicate attributes: Attributes(2) gives  a0="v>"
// a1="v>".
std::string Attributes(size_t count, const char* name = " a") {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += name + std::to_string(i) + "=\"v>\"";
    return text;
}

// Nested(2) gives <d><d></d></d>: depth levels, all of them closed.
std::string Nested(size_t depth) {
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        open += "<d>";
        close += "</d>";
    }
    return open + close;
}

std::string Repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Little-endian UTF-16 of ASCII text: the FF FE byte-order mark, then each byte followed by a zero
// byte.
std::string Utf16(const std::string& ascii) {
    std::string wide("\xFF\xFE", 2);
    for (char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return wide;
}

// Answers whose parse once cost seconds (60,000 attributes: 39 s) are refused before libxml2
// sees them; answers just within each bound are parsed.
TEST(XmlDocumentTest, AnswersPastTheShapeBoundsAreRefused) {
    // The envelope element itself opens two levels and declares one namespace.
    const size_t depth_left = kMaxXmlDepth - 2;
    // These kMaxXmlNamespaces - 1 declarations, together with the envelope's s prefix, reach the
    // namespace limit exactly.
    const std::string declarations = Attributes(kMaxXmlNamespaces - 1, " xmlns:n");
    // parsed is both the expected scan verdict and the expected XmlDocument result. Each a<!---->
    // piece adds a text node and a comment node, so kMaxXmlNodes / 2 pieces plus the wrapping
    // elements go past the node limit. Sibling elements that each declare the limit's worth of
    // namespaces pass, because each set leaves scope when its element closes.
    const struct {
        const char* what;
        std::string body;
        bool parsed;
    } cases[] = {
        {"attributes at the limit", "<x" + Attributes(kMaxXmlAttributes) + "/>", true},
        {"one attribute too many", "<x" + Attributes(kMaxXmlAttributes + 1) + "/>", false},
        {"60,000 attributes", "<x" + Attributes(60000) + "/>", false},
        {"nesting at the limit", Nested(depth_left), true},
        {"one level too deep", Nested(depth_left + 1), false},
        {"thousands of levels", Repeated("<d>", 5000), false},
        {"namespaces in scope at the limit", "<o" + declarations + "><p/></o>", true},
        {"one namespace too many in scope",
         "<o" + declarations + "><p xmlns:extra=\"urn:x\"/></o>", false},
        {"namespaces in turn, never too many at once",
         Repeated("<o" + declarations + "/>", 3), true},
        {"nodes past the limit", Repeated("<e/>", kMaxXmlNodes), false},
        {"runs of text count as nodes", "<t>" + Repeated("a<!---->", kMaxXmlNodes / 2) + "</t>",
         false},
        {"a document type", "<!DOCTYPE x []><x/>", false},
    };
    for (const auto& c : cases) {
        const std::string answer = kEnvelopeStart + c.body + kEnvelopeEnd;
        // The scan and the full parse must give the same verdict for every case.
        EXPECT_EQ(XmlShapeWithinBounds(answer), c.parsed) << c.what;
        EXPECT_EQ(XmlDocument(answer).ok(), c.parsed) << c.what;
    }
    // A byte-order mark does not hide the attributes from the scan.
    const std::string many = Utf16(kEnvelopeStart + "<x" + Attributes(5000) + "/>" + kEnvelopeEnd);
    EXPECT_FALSE(XmlShapeWithinBounds(many));
    const std::string few = Utf16(kEnvelopeStart + "<x" + Attributes(5) + "/>" + kEnvelopeEnd);
    EXPECT_TRUE(XmlShapeWithinBounds(few));
    EXPECT_TRUE(XmlDocument(few).ok());
}

TEST(XmlDocumentTest, MarkupInsideValuesCommentsAndSectionsIsNoMarkup) {
    // Markup where no element starts or ends counts for nothing.
    const std::string hidden = "<x a='>' b=\"/>\">";
    // Fully nested markup, 500 levels deep, sits inside a comment, a CDATA section and a
    // processing instruction, and '>' and '/>' sit inside quoted values. None of it may add depth
    // or end a tag early.
    const std::string answer = kEnvelopeStart + "<!-- " + Nested(500) + " --><![CDATA[" +
                               Nested(500) + "]]><?pi " + Nested(500) + "?>" + hidden +
                               "</x>" + kEnvelopeEnd;
    EXPECT_TRUE(XmlShapeWithinBounds(answer));
    EXPECT_TRUE(XmlDocument(answer).ok());
}

TEST(XmlDocumentTest, CapturedAnswersOfRealCamerasAreWithinTheBounds) {
    size_t files = 0;
    // Walks every .xml file below PALISADE_FIXTURES, reading each in binary so its bytes reach the
    // scan unchanged.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(PALISADE_FIXTURES)) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // An HTML error page declares its document type and is refused, as it always was.
        if (text.str().rfind("<!DOCTYPE html>", 0) == 0) continue;
        EXPECT_TRUE(XmlShapeWithinBounds(text.str())) << entry.path();
        ++files;
    }
    // The count stops an empty or misplaced fixture folder from passing without checking anything.
    EXPECT_GT(files, 30u);
}

}  // namespace
