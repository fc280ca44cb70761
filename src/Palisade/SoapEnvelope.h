#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Building SOAP 1.2 requests: the envelope, the WS-UsernameToken header and text escaping.
namespace palisade {

std::string XmlEscape(std::string_view text);
std::string Base64(std::string_view bytes);
// base64(SHA-1(nonce + created + password)), the WS-UsernameToken password digest.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);
// "YYYY-MM-DDThh:mm:ssZ".
std::string UtcTimestamp(int64_t utc_seconds);
// A Security header for user with a fresh random nonce, created at the device's time
// (local UTC + clock_offset seconds). Empty when user is empty.
std::string SecurityHeader(std::string_view user, std::string_view password, int64_t clock_offset);
// The same with a given nonce and creation time, for tests.
std::string SecurityHeader(std::string_view user, std::string_view password, std::string_view nonce,
                           std::string_view created);
// A SOAP 1.2 envelope declaring the ONVIF prefixes tds, trt, tptz, timg, tt.
std::string Envelope(std::string_view header, std::string_view body);

}  // namespace palisade
