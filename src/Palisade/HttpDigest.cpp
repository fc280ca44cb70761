/*
 * Parses a Digest WWW-Authenticate value into a DigestChallenge and computes the matching
 * Authorization value for a POST. ParseDigestChallenge reads comma-separated key=value pairs,
 * quoted or bare, keeps the known keys and refuses challenges it could not answer.
 * DigestAuthorization hashes with MD5 or SHA-256 through EVP_Digest and builds the header from the
 * stored fields, which quotable has already checked.
 */
#include "HttpDigest.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace palisade {

namespace {

constexpr size_t kMaxValue = 512;

bool quotable(std::string_view text) {
    // Guards every value that is echoed back inside quotes: too long, or holding a quote,
    // backslash, control byte or DEL, and it is refused.
    if (text.size() > kMaxValue) return false;
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool same(std::string_view a, const char* b) {
    // Case-insensitive equality of whole strings; a mere prefix fails the length test.
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

std::string hexDigest(const std::string& algorithm, std::string_view data) {
    // Any name starting with SHA-256, SHA-256-sess included, selects SHA-256; every other name
    // hashes with MD5.
    const bool sha256 = algorithm.rfind("SHA-256", 0) == 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, sha256 ? EVP_sha256() : EVP_md5(),
                   nullptr) != 1) {
        // An empty result makes DigestAuthorization give up.
        return {};
    }
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", out[i]);
        hex += byte;
    }
    return hex;
}

}  // namespace

bool ParseDigestChallenge(std::string_view header, DigestChallenge* challenge) {
    size_t at = 0;
    while (at < header.size() && header[at] == ' ') ++at;
    // The scheme is matched case-insensitively and must be followed by a space, so a bare "Digest"
    // or "Digestx" is refused.
    if (header.size() - at < 7 || !same(header.substr(at, 6), "Digest") || header[at + 6] != ' ') {
        return false;
    }
    at += 7;
    DigestChallenge parsed;
    bool qop_listed = false;
    bool algorithm_known = true;
    // At most a few dozen parameters in a header: each round consumes at least one byte.
    while (at < header.size()) {
        // Commas, spaces and tabs between parameters are skipped, so doubled or trailing commas do
        // no harm.
        while (at < header.size() && (header[at] == ' ' || header[at] == ',' || header[at] == '\t'))
            ++at;
        if (at >= header.size()) break;
        const size_t equals = header.find('=', at);
        if (equals == std::string_view::npos) return false;
        std::string_view key = header.substr(at, equals - at);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        at = equals + 1;
        while (at < header.size() && header[at] == ' ') ++at;
        std::string value;
        if (at < header.size() && header[at] == '"') {
            ++at;
            while (at < header.size() && header[at] != '"') {
                // A backslash makes the next character literal; a backslash as the last byte is
                // kept as it is.
                if (header[at] == '\\' && at + 1 < header.size()) ++at;
                value += header[at++];
                if (value.size() > kMaxValue) return false;
            }
            if (at >= header.size()) return false;  // unterminated
            ++at;
        } else {
            const size_t end = header.find(',', at);
            // A bare value runs to the next comma or to the end, since an npos count takes the
            // rest.
            value = std::string(header.substr(at, end == std::string_view::npos ? end : end - at));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            at = end == std::string_view::npos ? header.size() : end;
        }
        if (same(key, "realm")) {
            parsed.realm = value;
        } else if (same(key, "nonce")) {
            parsed.nonce = value;
        } else if (same(key, "opaque")) {
            parsed.opaque = value;
        } else if (same(key, "stale")) {
            parsed.stale = same(value, "true");
        } else if (same(key, "algorithm")) {
            algorithm_known = same(value, "MD5") || same(value, "MD5-sess") ||
                              same(value, "SHA-256") || same(value, "SHA-256-sess");
            parsed.algorithm = value;
            // Upper-cased, then a SESS ending lowered again, so "md5-sess" is stored as
            // "MD5-sess", the form the "-sess" suffix test in DigestAuthorization expects.
            for (char& c : parsed.algorithm) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            if (parsed.algorithm.size() > 4 && parsed.algorithm.compare(parsed.algorithm.size() - 4, 4, "SESS") == 0) {
                parsed.algorithm.replace(parsed.algorithm.size() - 4, 4, "sess");
            }
        } else if (same(key, "qop")) {
            qop_listed = true;
            size_t start = 0;
            // Each comma-separated option is trimmed; "auth-int, auth" sets qop_auth, while
            // "auth-int" alone leaves it false and the challenge is refused below.
            while (start <= value.size()) {
                size_t end = value.find(',', start);
                if (end == std::string::npos) end = value.size();
                std::string_view option(value.data() + start, end - start);
                while (!option.empty() && option.front() == ' ') option.remove_prefix(1);
                while (!option.empty() && option.back() == ' ') option.remove_suffix(1);
                if (same(option, "auth")) parsed.qop_auth = true;
                start = end + 1;
            }
        }
    }
    // Unknown keys were ignored, but a nonce is required and each stored field must be quotable,
    // because DigestAuthorization copies them into the header without escaping.
    if (!algorithm_known || parsed.nonce.empty() || (qop_listed && !parsed.qop_auth) ||
        !quotable(parsed.realm) || !quotable(parsed.nonce) || !quotable(parsed.opaque) ||
        !quotable(parsed.algorithm)) {
        return false;
    }
    *challenge = std::move(parsed);
    return true;
}

std::string DigestAuthorization(const DigestChallenge& challenge, std::string_view user,
                                std::string_view password, std::string_view uri, uint32_t count,
                                std::string_view cnonce) {
    // The password is only hashed and never sent, so it is not checked; the challenge fields were
    // checked when they were parsed.
    if (!quotable(user) || !quotable(uri) || !quotable(cnonce) || uri.empty()) return {};
    const std::string& algorithm = challenge.algorithm;
    std::string ha1 = hexDigest(algorithm, std::string(user) + ":" + challenge.realm + ":" +
                                               std::string(password));
    if (algorithm.size() > 5 && algorithm.compare(algorithm.size() - 5, 5, "-sess") == 0) {
        // For -sess algorithms, HA1 is hashed again together with the server and client nonces.
        ha1 = hexDigest(algorithm, ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
    }
    const std::string ha2 = hexDigest(algorithm, "POST:" + std::string(uri));
    char nc[9];
    // Eight lower-case hex digits: count 1 gives 00000001, count 255 gives 000000ff.
    std::snprintf(nc, sizeof(nc), "%08x", count);
    const std::string response =
        challenge.qop_auth
            ? hexDigest(algorithm, ha1 + ":" + challenge.nonce + ":" + nc + ":" +
                                       std::string(cnonce) + ":auth:" + ha2)
            : hexDigest(algorithm, ha1 + ":" + challenge.nonce + ":" + ha2);
    // A failed hash anywhere leaves an empty string, which makes the whole answer empty.
    if (ha1.empty() || ha2.empty() || response.empty()) return {};
    std::string header = "Digest username=\"" + std::string(user) + "\", realm=\"" +
                         challenge.realm + "\", nonce=\"" + challenge.nonce + "\", uri=\"" +
                         std::string(uri) + "\", algorithm=" + algorithm + ", response=\"" +
                         response + "\"";
    if (challenge.qop_auth) {
        // nc and cnonce are sent only with qop auth, matching the response computed above.
        header += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + std::string(cnonce) + "\"";
    }
    if (!challenge.opaque.empty()) header += ", opaque=\"" + challenge.opaque + "\"";
    return header;
}

}  // namespace palisade
