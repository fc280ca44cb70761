#include "HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "XmlDocument.h"

namespace palisade {

namespace {

constexpr long kConnectTimeoutMs = 3000;
constexpr long kTimeoutMs = 8000;

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxXmlSize) return 0;  // ends the transfer with an error
    body->append(data, bytes);
    return bytes;
}

}  // namespace

namespace {

bool post(const std::string& url, const std::string& envelope, const std::string& user,
          const std::string& password, bool http_digest, HttpAnswer* answer) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return false;
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            &curl_slist_free_all);
    answer->status = 0;
    answer->body.clear();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer->body);
    if (http_digest) {
        // Only a digest challenge is answered: the password never travels in clear.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    }
    if (curl_easy_perform(handle) != CURLE_OK) return false;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer->status);
    return true;
}

}  // namespace

bool SoapPost(const std::string& url, const std::string& envelope, const std::string& user,
              const std::string& password, HttpAnswer* answer) {
    if (!post(url, envelope, user, password, false, answer)) return false;
    // HTTP digest only when the device asks for it: curl then negotiates with an empty body
    // first, which would cost every other device a round trip.
    if (answer->status == 401 && !user.empty()) {
        return post(url, envelope, user, password, true, answer);
    }
    return true;
}

}  // namespace palisade
