// The WWW-Authenticate header of a device's 401, and the answer built from what it kept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "HttpDigest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace palisade;
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    DigestChallenge challenge;
    if (ParseDigestChallenge(header, &challenge)) {
        DigestAuthorization(challenge, "admin", "secret", "/onvif/device_service", 1, "0a4f113b");
    }
    return 0;
}
