/*
 * Tests the HTTP text helpers. IsHttpLineSafe must refuse control bytes such as CR, LF, tab, DEL,
 * ESC and NUL. FieldText reads a fixed-size char field up to its first zero or its end. HttpAnswer
 * takes bytes in one or two pieces and reports NeedMore, Done or Corrupt, along with the status
 * code and the document. The framing test feeds each case split at every offset, so the result
 * cannot depend on where a read boundary falls. The last test checks that an unfinished header and
 * an answer over the constructor's byte limit are Corrupt, and that Reset makes the object usable
 * again.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kestrine/settings/HttpText.h"

using kestrine::AnswerStatus;
using kestrine::HttpAnswer;
using kestrine::IsHttpLineSafe;

namespace {

TEST(HttpTextTest, LineSafetyRefusesEveryControlCharacter) {
    EXPECT_TRUE(IsHttpLineSafe(""));
    // Spaces, punctuation and the two bytes of a UTF-8 letter all pass, so bytes at 0x80 and above
    // are not treated as control bytes.
    EXPECT_TRUE(IsHttpLineSafe("admin p@ss;word=1 \xc3\xa9"));
    for (const char* text :
         {"a\rb", "a\nb", "a\r\nX-Injected: 1", "tab\there", "del\x7f", "\x1b[0m"}) {
        EXPECT_FALSE(IsHttpLineSafe(text)) << text;
    }
    // The explicit length of 3 keeps the embedded zero in the string; built from the literal
    // alone, the string would end at the zero and hold only "a".
    EXPECT_FALSE(IsHttpLineSafe(std::string("a\0b", 3)));
}

TEST(HttpTextTest, FieldTextStopsAtTheFieldEndWithoutAZero) {
    // There is no terminating zero, so FieldText must stop at the array size of 4 rather than read
    // past the field.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(kestrine::FieldText(full), "abcd");
    // The six bytes after "ab" are zero, so the text ends at the first zero and not at the field
    // end.
    char shorter[8] = "ab";
    EXPECT_EQ(kestrine::FieldText(shorter), "ab");
}

// Each response is fed split at every offset: the outcome must not depend on the split.
TEST(HttpTextTest, FramesByContentLengthWhateverTheSplit) {
    // The code and document are compared only when the status is not Corrupt.
    struct Case {
        const char* what;
        std::string bytes;
        AnswerStatus status;
        int code;
        std::string document;
    };
    // Content-Length bounds the document: in the 404 case, 3 of the 6 body bytes are kept. Without
    // a usable length, or with chunked encoding, the answer stays NeedMore and everything after
    // the header is the document, raw chunk size included. With no status line the code stays 0.
    const Case cases[] = {
        {"framed", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", AnswerStatus::Done, 200,
         "hello"},
        {"lower-case name, LF only, extra bytes after the body",
         "HTTP/1.0 404 Nope\ncontent-length:  3 \n\nabcdef", AnswerStatus::Done, 404, "abc"},
        {"empty body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", AnswerStatus::Done,
         204, ""},
        {"open-ended body", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody",
         AnswerStatus::NeedMore, 200, "body"},
        {"chunked is open-ended",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody",
         AnswerStatus::NeedMore, 200, "4\r\nbody"},
        {"zero ends the document",
         std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab\0d", 42), AnswerStatus::Done,
         200, "ab"},
        {"bare document", "{\"Cmd\":1}", AnswerStatus::NeedMore, 0, "{\"Cmd\":1}"},
        {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", AnswerStatus::Corrupt, 0, ""},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", AnswerStatus::Corrupt, 0,
         ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         AnswerStatus::Corrupt, 0, ""},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n",
         AnswerStatus::Corrupt, 0, ""},
    };
    for (const Case& c : cases) {
        // split runs from 0 to size inclusive, so the first feed can be empty or the whole
        // response.
        for (size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
            // 4096 is the byte limit of the answer; of these cases only the 999999 length goes
            // over it.
            HttpAnswer answer(4096);
            AnswerStatus status = answer.Feed(c.bytes.data(), split);
            // The second feed happens only when the first left the answer unfinished; a Done or
            // Corrupt from the first part is kept as the outcome.
            if (status == AnswerStatus::NeedMore) {
                status = answer.Feed(c.bytes.data() + split, c.bytes.size() - split);
            }
            ASSERT_EQ(status, c.status);
            // After Corrupt, the test makes no claim about the code or the document.
            if (status == AnswerStatus::Corrupt) continue;
            EXPECT_EQ(answer.status(), c.code);
            EXPECT_EQ(answer.Document(), c.document);
        }
    }
}

TEST(HttpTextTest, HeaderThatNeverEndsAndAnswersOverTheLimitAreCorrupt) {
    // The limit is 64 KiB and the unfinished header is about 9 KiB, so its refusal is not due to
    // the overall limit.
    HttpAnswer endless(64 * 1024);
    const std::string header = "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a');
    EXPECT_EQ(endless.Feed(header.data(), header.size()), AnswerStatus::Corrupt);

    // 40 bytes with no status line exceed the 32-byte limit, so the object is Corrupt.
    HttpAnswer small(32);
    const std::string body(40, '{');
    EXPECT_EQ(small.Feed(body.data(), body.size()), AnswerStatus::Corrupt);
    // After Reset, the same object takes a fresh 19-byte header with no length and waits for more,
    // with an empty document so far.
    small.Reset();
    EXPECT_EQ(small.Feed("HTTP/1.1 200 OK\r\n\r\n", 19), AnswerStatus::NeedMore);
    EXPECT_EQ(small.Document(), "");
}

}  // namespace
