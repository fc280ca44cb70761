#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// HTTP digest authentication (RFC 7616, qop "auth" or none) done by hand, so that a challenge
// can be kept and answered again without the device asking each time.
namespace palisade {

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm = "MD5";  // MD5, MD5-sess, SHA-256 or SHA-256-sess
    bool qop_auth = false;          // the device offered qop "auth"
    bool stale = false;             // the nonce expired; the credentials were right
};

// The Digest challenge of one WWW-Authenticate header value. False for another scheme, an
// algorithm or qop this client cannot answer, or values that could not be sent back inside a
// quoted string (quotes, backslashes, control characters, over 512 bytes).
bool ParseDigestChallenge(std::string_view header, DigestChallenge* challenge);

// The Authorization header value answering `challenge` for a POST to `uri` (path and query),
// with nonce count `count` and client nonce `cnonce`. Empty when user or uri could not be sent
// safely.
std::string DigestAuthorization(const DigestChallenge& challenge, std::string_view user,
                                std::string_view password, std::string_view uri, uint32_t count,
                                std::string_view cnonce);

}  // namespace palisade
