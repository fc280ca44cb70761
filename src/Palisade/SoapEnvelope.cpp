/*
 * Builds the text of SOAP 1.2 requests. XmlEscape turns markup characters into entities before
 * they go into element text. SecurityHeader puts together a WS-UsernameToken from a random nonce
 * and a creation time shifted by the device's clock offset, using PasswordDigest and Base64 over
 * OpenSSL. Envelope wraps that header and a body in an envelope declaring the ONVIF prefixes. The
 * digest is taken over the raw nonce bytes, while the header carries the same bytes
 * base64-encoded, so both must come from one nonce.
 */
#include "SoapEnvelope.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace palisade {

// Escapes all five predefined XML entities, quotes included, so the result can also stand inside
// an attribute value. Other bytes, UTF-8 included, pass through unchanged.
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a terminating NUL.
    // For a 20-byte SHA-1 digest that is 4 * 7 = 28 characters and a 29-byte buffer.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    // The returned count excludes the NUL, so this trims it. A failure yields an empty string.
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Hashes nonce, created and password in that order, with no separators. Any OpenSSL failure yields
// an empty string, and the header then carries an empty Password element.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return {};
    const bool ok = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, nonce.data(), nonce.size()) == 1 &&
                    EVP_DigestUpdate(context, created.data(), created.size()) == 1 &&
                    EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) return {};
    return Base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string UtcTimestamp(int64_t utc_seconds) {
    const std::time_t time = static_cast<std::time_t>(utc_seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    // 96 bytes leave room for any int fields, so snprintf never cuts the text even for
    // out-of-range years.
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Returns empty, and so adds no header, when there is no user or no random nonce can be had.
std::string SecurityHeader(std::string_view user, std::string_view password, int64_t clock_offset) {
    if (user.empty()) return {};
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) return {};
    // The creation time is the device's, not the local one. For example, a device 30 s ahead has a
    // clock_offset of 30, and now + 30 is written, so its freshness check on Created passes.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return SecurityHeader(user, password,
                          std::string_view(reinterpret_cast<const char*>(nonce), sizeof(nonce)),
                          UtcTimestamp(now + clock_offset));
}

std::string SecurityHeader(std::string_view user, std::string_view password, std::string_view nonce,
                           std::string_view created) {
    if (user.empty()) return {};
    std::string header =
        "<wsse:Security s:mustUnderstand=\"1\" "
        "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>";
    header += XmlEscape(user);
    header +=
        "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
    // The digest needs the raw nonce and the exact created text that follows. Escaping created
    // below leaves the timestamp format unchanged, so both sides hash the same bytes.
    header += PasswordDigest(nonce, created, password);
    header +=
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    header += Base64(nonce);
    header += "</wsse:Nonce><wsu:Created>";
    header += XmlEscape(created);
    header += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return header;
}

std::string Envelope(std::string_view header, std::string_view body) {
    std::string envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
        "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
        "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
    // An empty header, as when no user is given, leaves out the Header element altogether rather
    // than sending an empty one.
    if (!header.empty()) {
        envelope += "<s:Header>";
        envelope += header;
        envelope += "</s:Header>";
    }
    envelope += "<s:Body>";
    envelope += body;
    envelope += "</s:Body></s:Envelope>";
    return envelope;
}

}  // namespace palisade
