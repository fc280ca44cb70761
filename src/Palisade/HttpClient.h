#pragma once

#include <functional>
#include <string>

namespace palisade {

struct HttpAnswer {
    enum class Transport { Answered, Unreachable, TimedOut, Failed };
    Transport transport = Transport::Failed;
    long status = 0;  // 0 when no HTTP answer came
    std::string body;
    std::string error;  // what went wrong when nothing was answered
};

// Per-request limits of every exchange, process-wide; values below 1 keep the present one.
void SetTimeouts(long connect_ms, long request_ms);
long RequestTimeoutMs();

// POSTs a SOAP 1.2 envelope. Redirects are not followed, proxies are not used, the answer is
// cut off (and the call fails) beyond the parser's limit, and every exchange has a time-out.
//
// The connection and the HTTP digest challenge are kept per device and user: once a device has
// challenged, later requests carry the answer straight away with the next nonce count, and a
// 401 (a stale nonce, or a challenge no longer valid) is answered once with the new challenge.
// `envelope` is called for every attempt, so that each carries a WS-Security nonce of its own.
// False when no complete answer arrived.
bool SoapPost(const std::string& url, const std::function<std::string()>& envelope,
              const std::string& user, const std::string& password, HttpAnswer* answer);

}  // namespace palisade
