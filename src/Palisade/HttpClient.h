#pragma once

#include <string>

namespace palisade {

struct HttpAnswer {
    long status = 0;  // 0 when no HTTP answer came
    std::string body;
};

// POSTs a SOAP 1.2 envelope. Redirects are not followed, proxies are not used, the answer is
// cut off (and the call fails) beyond the parser's limit, and the whole exchange has a
// time-out. With a user, HTTP digest authentication answers the device's challenge if it sends
// one. False when no complete answer arrived.
bool SoapPost(const std::string& url, const std::string& envelope, const std::string& user,
              const std::string& password, HttpAnswer* answer);

}  // namespace palisade
