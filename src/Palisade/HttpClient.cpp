/*
 * Sends SOAP POSTs through libcurl and keeps, for each origin and user, one reusable connection
 * and the last digest challenge. SoapPost splits the URL, then fetches or creates the Session
 * under sessions_mutex. It holds that session's own mutex for the whole exchange. post sets up the
 * reused handle, with collect gathering the body and header catching a Digest challenge, and turns
 * libcurl failures into a Transport value. The time-outs are atomics read at each exchange, so
 * SetTimeouts takes effect on the next request.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "HttpDigest.h"
#include "XmlDocument.h"

namespace palisade {

namespace {

std::atomic<long> connect_timeout_ms{3000};
std::atomic<long> request_timeout_ms{8000};

// Kept connections and challenges; a host talks to a handful of cameras, a bound keeps a
// runaway host from growing it.
constexpr size_t kMaxSessions = 64;

struct Session {
    std::mutex mutex;  // one exchange at a time on the connection
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, &curl_easy_cleanup};
    std::optional<DigestChallenge> challenge;
    uint32_t count = 0;  // nonce count of the challenge
};

std::mutex sessions_mutex;
std::map<std::string, std::shared_ptr<Session>>& sessions() {
    // Allocated and never freed, so the table stays valid even if it is used during static
    // destruction at exit.
    static auto* table = new std::map<std::string, std::shared_ptr<Session>>();
    return *table;
}

// scheme://host[:port] of the URL, and its path with query ("/" when none).
void splitUrl(const std::string& url, std::string* origin, std::string* path) {
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    *origin = url.substr(0, slash);
    *path = slash == std::string::npos ? "/" : url.substr(slash);
}

std::shared_ptr<Session> sessionFor(const std::string& origin, const std::string& user) {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    auto& table = sessions();
    const std::string key = origin + '\n' + user;
    auto found = table.find(key);
    if (found != table.end()) return found->second;
    // When the table is full, the entry with the smallest key is dropped rather than the oldest; a
    // caller still holding its shared_ptr keeps that Session alive until it is done.
    if (table.size() >= kMaxSessions) table.erase(table.begin());
    auto session = std::make_shared<Session>();
    table.emplace(key, session);
    return session;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    // libcurl turns a short return into a write error, which post reports as Transport::Failed.
    if (body->size() + bytes > kMaxXmlSize) return 0;  // ends the transfer with an error
    body->append(data, bytes);
    return bytes;
}

// Keeps the first Digest challenge among the answer's WWW-Authenticate headers.
size_t header(char* data, size_t size, size_t count, void* user) {
    auto* challenge = static_cast<std::optional<DigestChallenge>*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    static constexpr std::string_view kName = "WWW-Authenticate:";
    // The has_value test keeps the first challenge that parsed; a header of another scheme fails
    // to parse and leaves room for a later one.
    if (!challenge->has_value() && line.size() > kName.size() &&
        strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
        line.remove_prefix(kName.size());
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        DigestChallenge parsed;
        if (ParseDigestChallenge(line, &parsed)) *challenge = std::move(parsed);
    }
    return bytes;
}

std::string clientNonce() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return "0000000000000000";
    char hex[17];
    for (size_t i = 0; i < sizeof(bytes); ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return hex;
}

// One exchange on the session's connection; the challenge of a 401 goes to *challenge.
bool post(Session& session, const std::string& url, const std::string& envelope,
          const std::string& authorization, HttpAnswer* answer,
          std::optional<DigestChallenge>* challenge) {
    if (!session.curl) session.curl.reset(curl_easy_init());
    CURL* handle = session.curl.get();
    if (handle == nullptr) return false;
    curl_easy_reset(handle);  // keeps the connection, drops the previous request's options
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting for the
    // interim answer before the body.
    headers = curl_slist_append(headers, "Expect:");
    if (!authorization.empty()) {
        headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            &curl_slist_free_all);
    // Cleared first, so a failed exchange never leaves the previous body or status behind.
    answer->status = 0;
    answer->body.clear();
    answer->error.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms.load());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request_timeout_ms.load());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS does not copy the data; this holds because SoapPost passes a temporary that lives
    // until post returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer->body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, challenge);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        switch (result) {
            case CURLE_OPERATION_TIMEDOUT:
                answer->transport = HttpAnswer::Transport::TimedOut;
                break;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                answer->transport = HttpAnswer::Transport::Unreachable;
                break;
            default:
                answer->transport = HttpAnswer::Transport::Failed;
        }
        answer->error = curl_easy_strerror(result);
        session.curl.reset();  // a broken connection is not kept
        return false;
    }
    answer->transport = HttpAnswer::Transport::Answered;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer->status);
    return true;
}

}  // namespace

void SetTimeouts(long connect_ms, long request_ms) {
    if (connect_ms > 0) connect_timeout_ms = connect_ms;
    if (request_ms > 0) request_timeout_ms = request_ms;
}

long RequestTimeoutMs() { return request_timeout_ms.load(); }

bool SoapPost(const std::string& url, const std::function<std::string()>& envelope,
              const std::string& user, const std::string& password, HttpAnswer* answer) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string origin, path;
    splitUrl(url, &origin, &path);
    const std::shared_ptr<Session> session = sessionFor(origin, user);
    // Held across both attempts, so a concurrent call for the same device and user cannot advance
    // the nonce count or replace the challenge in between.
    std::lock_guard<std::mutex> lock(session->mutex);

    // A device that challenged once is answered straight away; a 401 then is answered once
    // with its new challenge (a stale nonce, or one it no longer knows).
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string authorization;
        if (session->challenge && !user.empty()) {
            // The count is raised before use, so the first request after a new challenge carries
            // nc 00000001 and each later one the next number.
            authorization = DigestAuthorization(*session->challenge, user, password, path,
                                                ++session->count, clientNonce());
        }
        std::optional<DigestChallenge> challenge;
        if (!post(*session, url, envelope(), authorization, answer, &challenge)) return false;
        // Anything but a 401 carrying a parsable Digest challenge ends the call, and so does a 401
        // when there is no user to answer with.
        if (answer->status != 401 || user.empty() || !challenge) return true;
        // The same nonce refused although not stale: the credentials are wrong.
        const bool same_nonce = session->challenge && session->challenge->nonce == challenge->nonce;
        session->challenge = std::move(challenge);
        session->count = 0;
        // Trace: the first attempt sends no Authorization, gets a 401 with nonce A and stores it,
        // and the second answers A with count 1. If that draws another 401 with nonce A and no
        // stale flag, the 401 is returned.
        if (same_nonce && !session->challenge->stale) return true;
    }
    // After a second 401 with a new or stale nonce, that challenge stays stored for the next call
    // and the 401 is returned.
    return true;
}

}  // namespace palisade
