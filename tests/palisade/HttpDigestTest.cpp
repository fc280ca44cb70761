/*
 * Tests for ParseDigestChallenge and DigestAuthorization. ParseDigestChallenge reads a
 * WWW-Authenticate Digest challenge into a DigestChallenge. DigestAuthorization uses that struct,
 * with credentials, URI, nonce count and client nonce, to build the Authorization header value.
 * The parser accepts only challenges it can answer: a nonce must be present, qop must include auth
 * when given, and only MD5 or SHA-256 are accepted. Quoted values must end, must not contain
 * escaped quotes or line breaks, and must not be too long. Header building refuses user names that
 * would break the quoted field.
 */
#include "HttpDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace palisade;

TEST(HttpDigestTest, ReadsTheChallengesCamerasSend) {
    struct Case {
        const char* header;
        bool ok;
        const char* nonce;
        bool qop_auth;
        bool stale;
        const char* algorithm;
    } cases[] = {
        {"Digest realm=\"cam\", qop=\"auth\", nonce=\"abc\", algorithm=MD5", true, "abc", true,
         false, "MD5"},
        {" Digest qop=\"auth,auth-int\",realm=\"IP Camera\",nonce=\"n1\",opaque=\"o\",stale=TRUE",
         true, "n1", true, true, "MD5"},
        {"Digest realm=\"r\", nonce=\"n2\"", true, "n2", false, false, "MD5"},  // RFC 2069
        {"Digest realm=\"r\", nonce=\"n3\", algorithm=sha-256, qop=auth", true, "n3", true, false,
         "SHA-256"},
        {"Basic realm=\"cam\"", false, "", false, false, ""},
        {"Digest realm=\"r\", qop=\"auth-int\", nonce=\"n\"", false, "", false, false, ""},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", false, "", false, false, ""},
        {"Digest realm=\"r\", nonce=\"unterminated", false, "", false, false, ""},
        {"Digest realm=\"r\"", false, "", false, false, ""},  // no nonce
        {"Digest realm=\"a\\\"b\", nonce=\"n\"", false, "", false, false, ""},  // a quote inside
        {"Digest realm=\"r\", nonce=\"n\r\nX-Injected: 1\"", false, "", false, false, ""},
        {"Digest", false, "", false, false, ""},
        {"Digest garbage", false, "", false, false, ""},
    };
    // Fields are compared only for accepted headers. For refused ones, the value of ok alone is
    // the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        DigestChallenge challenge;
        // Cases show the parsing rules. Leading space is allowed. "auth,auth-int" counts as auth.
        // stale=TRUE is read without regard to case. A missing algorithm means MD5. "sha-256"
        // comes back as "SHA-256". An unquoted qop=auth is accepted.
        ASSERT_EQ(ParseDigestChallenge(c.header, &challenge), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(challenge.nonce, c.nonce);
        EXPECT_EQ(challenge.qop_auth, c.qop_auth);
        EXPECT_EQ(challenge.stale, c.stale);
        EXPECT_EQ(challenge.algorithm, c.algorithm);
    }
    // A value past the bound is refused, not kept.
    DigestChallenge challenge;
    // The nonce here is 4096 characters long, which is over the limit, so the whole challenge
    // fails.
    EXPECT_FALSE(ParseDigestChallenge("Digest nonce=\"" + std::string(4096, 'n') + "\"", &challenge));
}

TEST(HttpDigestTest, AnswersWithTheNonceCount) {
    DigestChallenge challenge;
    ASSERT_TRUE(ParseDigestChallenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        &challenge));
    // The worked example of RFC 2617, for a POST.
    EXPECT_EQ(DigestAuthorization(challenge, "Mufasa", "Circle Of Life", "/dir/index.html", 1,
                                  "0a4f113b"),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "algorithm=MD5, response=\"440c5a7b9ed304fecd2ddd39c9c7b726\", qop=auth, "
              "nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    const std::string second =
        DigestAuthorization(challenge, "Mufasa", "Circle Of Life", "/dir/index.html", 2, "0a4f113b");
    // The nonce count is written as eight hex digits: count 2 gives 00000002.
    EXPECT_NE(second.find("nc=00000002"), std::string::npos) << second;
    // Without qop, the response leaves the count out.
    challenge.qop_auth = false;
    // With qop_auth cleared, the response hash is computed without the nonce count and client
    // nonce, so it differs from the qop=auth value above.
    EXPECT_NE(DigestAuthorization(challenge, "Mufasa", "Circle Of Life", "/dir/index.html", 1,
                                  "0a4f113b")
                  .find("response=\"606b58711e1cc9535f12f39968f07304\""),
              std::string::npos);
    // A user name that would break the header is not sent.
    EXPECT_TRUE(DigestAuthorization(challenge, "a\"b", "p", "/", 1, "c").empty());
    // A CR LF in the user name would start a new header line, so an empty string is returned
    // instead.
    EXPECT_TRUE(DigestAuthorization(challenge, "a\r\nX: y", "p", "/", 1, "c").empty());
}

}  // namespace
