/*
 * Simulates an ONVIF camera for tests: a libevent HTTP server on its own thread answers SOAP
 * device, media, PTZ and imaging operations from one in-memory State. Start binds the server and
 * launches the loop thread; Stop, which the destructor also runs, breaks the loop, joins the
 * thread and frees the libevent objects. Each request goes from onRequest to Answer, which counts
 * it, applies the configured Fault, checks HTTP digest and WS-Security credentials, then hands the
 * operation to dispatch to build the reply envelope. mutex_ guards state_ and the digest nonces,
 * because state() reads them from the caller's thread while the loop thread writes them.
 */
#include "OnvifCamera.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "LoopStop.h"
#include "XmlNodes.h"

namespace kestrine::devsim {

namespace {

using Node = xmlNodePtr;
using namespace xml;

// Accepts only text that strtof consumes completely and that is finite: "1.5" passes, while
// "1.5x", "" and "inf" fail. On failure *out is left untouched, so callers that preset a value
// keep it as a default.
bool number(const std::string& value, float* out) {
    char* end = nullptr;
    const float parsed = std::strtof(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(parsed)) {
        return false;
    }
    *out = parsed;
    return true;
}

// Hashes data with md and returns either base64, as WS-Security password digests use, or lowercase
// hex, as HTTP digest uses. The base64 buffer holds 4 characters per 3 input bytes plus the NUL
// that EVP_EncodeBlock writes. For SHA-1's 20 bytes that is 4 * 7 + 1 = 29, then resized to the 28
// characters returned.
std::string digest(const EVP_MD* md, const std::string& data, bool base64) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    if (base64) {
        std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
        encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), out,
                                       static_cast<int>(length)));
        return encoded;
    }
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", out[i]);
        hex += byte;
    }
    return hex;
}

// EVP_DecodeBlock writes whole 3-byte groups and counts '=' padding as zero bytes, so the trailing
// '=' characters are subtracted: "YQ==" decodes to 3 bytes, minus 2 for padding, leaving 1. A
// negative result gives an empty string, and the output never needs more room than the input
// length.
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return {};
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    out.resize(static_cast<size_t>(length) - std::min<size_t>(padding, length));
    return out;
}

// Reads the WS-Security Created time as UTC seconds; strptime stops after the seconds, so a
// fraction or trailing 'Z' is ignored. An unparseable prefix returns -1, which puts the computed
// skew far outside the accepted window.
int64_t parseCreated(const std::string& created) {
    std::tm time{};
    if (strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &time) == nullptr) return -1;
    return static_cast<int64_t>(timegm(&time));
}

// Wraps an operation's reply in a SOAP 1.2 envelope that declares every prefix the replies use, so
// bodies can write tt:, tds:, trt:, tptz:, timg: and ter: elements without their own declarations.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
           "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
           "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>" +
           body + "</env:Body></env:Envelope>\r\n";
}

// code, subcode and reason are pasted into the XML unescaped, so they must already be valid XML
// text.
std::string fault(const char* code, const char* subcode, const char* reason) {
    return envelope(std::string("<env:Fault><env:Code><env:Value>") + code +
                    "</env:Value><env:Subcode><env:Value>" + subcode +
                    "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" +
                    reason + "</env:Text></env:Reason></env:Fault>");
}

// %g gives a short form: 0.5f becomes "0.5" and 40000 becomes "40000"; beyond six significant
// digits it switches to exponent notation.
std::string f(float value) {
    char out[32];
    std::snprintf(out, sizeof(out), "%g", static_cast<double>(value));
    return out;
}

// The value is inserted as raw markup, which lets callers nest e() calls to build elements inside
// elements.
std::string e(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// Pan and tilt positions stay within -1..1.
float clamp(float value) { return std::max(-1.0f, std::min(1.0f, value)); }

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Two hex digits per random byte, so randomHex(16) yields 32 characters.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    RAND_bytes(data.data(), static_cast<int>(bytes));
    std::string hex;
    char byte[3];
    for (const unsigned char b : data) {
        std::snprintf(byte, sizeof(byte), "%02x", b);
        hex += byte;
    }
    return hex;
}

}  // namespace

OnvifCamera::OnvifCamera() = default;

OnvifCamera::~OnvifCamera() { Stop(); }

std::string OnvifCamera::device_url() const {
    // advertised_host is used as given, with any port it carries. Otherwise the bind address is
    // paired with the port actually bound, which Start reads back, so a requested port of 0 still
    // gives a reachable URL.
    const std::string host = options_.advertised_host.empty()
                                 ? options_.bind_address + ":" + std::to_string(port_)
                                 : options_.advertised_host;
    return "http://" + host + "/onvif/device_service";
}

bool OnvifCamera::Start(const Options& options) {
    options_ = options;
    // Stop breaks the loop from another thread.
    evthread_use_pthreads();
    base_ = event_base_new();
    if (base_ == nullptr) return false;
    http_ = evhttp_new(base_);
    // Bodies over 1 MiB are refused by libevent before onRequest sees them.
    evhttp_set_max_body_size(http_, 1 << 20);
    evhttp_set_allowed_methods(http_, EVHTTP_REQ_POST | EVHTTP_REQ_GET);
    // One generic callback receives every path; the operation is chosen from the SOAP body, not
    // the URL.
    evhttp_set_gencb(http_, &OnvifCamera::onRequest, this);
    evhttp_bound_socket* socket =
        evhttp_bind_socket_with_handle(http_, options.bind_address.c_str(), options.port);
    if (socket == nullptr) {
        Stop();
        return false;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    // Reads back the bound port, so options.port 0, an ephemeral port, yields the real number for
    // device_url.
    getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The thread captures this, so the object must stay alive until Stop has joined it.
    thread_ = std::thread([this] { event_base_dispatch(base_); });
    return true;
}

void OnvifCamera::Stop() {
    // Can run again, or after a failed Start: each step checks its handle, and the handles are
    // nulled once freed. The loop thread is joined before evhttp_free and event_base_free, so no
    // callback can run against freed objects.
    if (base_ != nullptr) StopLoop(base_);
    if (thread_.joinable()) thread_.join();
    if (http_ != nullptr) evhttp_free(http_);
    if (base_ != nullptr) event_base_free(base_);
    http_ = nullptr;
    base_ = nullptr;
}

OnvifCamera::State OnvifCamera::state() {
    // Returns a copy taken under the lock, so the caller gets a consistent snapshot while the loop
    // thread keeps updating.
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Runs on the loop thread. It copies the body without draining the buffer, passes it with the
// Authorization header, empty when absent, to Answer, and sends back whatever status and text
// Answer produced.
void OnvifCamera::onRequest(evhttp_request* request, void* self_pointer) {
    auto* self = static_cast<OnvifCamera*>(self_pointer);
    evbuffer* input = evhttp_request_get_input_buffer(request);
    std::string body(evbuffer_get_length(input), '\0');
    evbuffer_copyout(input, body.data(), body.size());
    const char* authorization =
        evhttp_find_header(evhttp_request_get_input_headers(request), "Authorization");
    std::string answer, challenge;
    const int status =
        self->Answer(body, authorization != nullptr ? authorization : "", &answer, &challenge);
    if (status == 0) {
        // Silence: the connection stays open without an answer until the client gives up.
        return;
    }
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    evhttp_add_header(headers, "Content-Type", "application/soap+xml; charset=utf-8");
    // Answer only fills the challenge when it returns 401.
    if (!challenge.empty()) evhttp_add_header(headers, "WWW-Authenticate", challenge.c_str());
    evbuffer* output = evbuffer_new();
    evbuffer_add(output, answer.data(), answer.size());
    evhttp_send_reply(request, status, status == 200 ? "OK" : "Error", output);
    evbuffer_free(output);
}

// Under mutex_.
std::string OnvifCamera::challenge(bool stale) {
    // Every challenge issues a fresh nonce, and only the 16 most recent are remembered. Once a
    // nonce falls out, a correct response using it is answered Stale instead of Ok.
    nonce_ = randomHex(16);
    nonces_.push_back({nonce_, 0, 0});
    if (nonces_.size() > 16) nonces_.erase(nonces_.begin());
    // stale=true tells the client its credentials were right and only the nonce must be renewed.
    return "Digest realm=\"kestrine-devsim\", qop=\"auth\", nonce=\"" + nonce_ +
           "\", algorithm=MD5" + (stale ? ", stale=true" : "");
}

// Under mutex_.
OnvifCamera::Digest OnvifCamera::checkDigest(const std::string& authorization) {
    // Anything without the "Digest " prefix, including an empty header, is Wrong.
    if (authorization.rfind("Digest ", 0) != 0) return Digest::Wrong;
    std::map<std::string, std::string> fields;
    // 7 is the length of "Digest "; parsing starts just after it.
    size_t at = 7;
    while (at < authorization.size()) {
        while (at < authorization.size() &&
               (authorization[at] == ' ' || authorization[at] == ',')) {
            ++at;
        }
        const size_t equals = authorization.find('=', at);
        if (equals == std::string::npos) break;
        const std::string key = authorization.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        // Quoted values may contain commas and end at the next quote; an unterminated quote makes
        // the whole header Wrong.
        if (at < authorization.size() && authorization[at] == '"') {
            const size_t end = authorization.find('"', at + 1);
            if (end == std::string::npos) return Digest::Wrong;
            value = authorization.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const size_t end = authorization.find(',', at);
            // An unquoted value runs to the next comma or to the end of the header.
            value = authorization.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? authorization.size() : end;
        }
        // With a repeated key, the last value wins.
        fields[key] = value;
    }
    // The reference stays valid across later operator[] calls on the map. Those calls insert empty
    // strings for absent keys, so a missing field compares as empty.
    const std::string& nonce = fields["nonce"];
    if (fields["username"] != options_.user) return Digest::Wrong;
    // Expected response = MD5(HA1:nonce:nc:cnonce:auth:HA2), with HA1 = MD5(user:realm:password)
    // and HA2 = MD5(POST:uri); the method in HA2 is fixed to POST.
    const std::string ha1 =
        digest(EVP_md5(), options_.user + ":kestrine-devsim:" + options_.password, false);
    const std::string ha2 = digest(EVP_md5(), "POST:" + fields["uri"], false);
    const std::string expected = digest(
        EVP_md5(), ha1 + ":" + nonce + ":" + fields["nc"] + ":" + fields["cnonce"] + ":auth:" + ha2,
        false);
    // Credentials are checked before the nonce is looked up, so a bad password with an expired
    // nonce is Wrong, not Stale.
    if (fields["qop"] != "auth" || fields["response"] != expected) return Digest::Wrong;
    const auto known = std::find_if(nonces_.begin(), nonces_.end(),
                                    [&nonce](const Nonce& n) { return n.value == nonce; });
    if (known == nonces_.end()) return Digest::Stale;  // right credentials, expired nonce
    // A nonce count is taken once: a replayed request is refused.
    const uint32_t count = static_cast<uint32_t>(std::strtoul(fields["nc"].c_str(), nullptr, 16));
    if (count <= known->last_count) return Digest::Wrong;
    known->last_count = count;
    // Under the StaleNonce fault a nonce serves three authenticated requests and is then dropped,
    // so the fourth gets a stale challenge.
    if (fault_ == Fault::StaleNonce && ++known->uses >= 3) nonces_.erase(known);
    return Digest::Ok;
}

// Returns the HTTP status and fills answer, plus challenge_header on 401; 0 means send nothing.
// The order is: count the request, apply the Silence and Malformed faults, parse, check HTTP
// digest, check WS-Security, apply SoapFault, then dispatch.
int OnvifCamera::Answer(const std::string& request, const std::string& authorization,
                        std::string* answer, std::string* challenge_header) {
    // fault_ is read once, so every check for this request sees the same fault setting.
    const Fault fault_now = fault_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++state_.requests;
    }
    if (fault_now == Fault::Silence) return 0;
    if (fault_now == Fault::Malformed) {
        *answer = "<env:Envelope><env:Body><trt:GetProfilesResponse><unclosed";
        return 200;
    }
    // XML_PARSE_NONET keeps libxml2 from fetching external resources, and errors are silenced. An
    // unparseable body gives a null doc and root, and the empty operation name that follows.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeDoc);
    const Node root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // The operation is the first element inside Body, and its local name, without prefix, selects
    // the handler.
    const Node operation = firstElement(child(root, "Body"));
    const std::string name = operation != nullptr ? std::string(localName(operation)) : "";
    // The clock is open to everyone: clients need it before they can authenticate.
    if (name != "GetSystemDateAndTime" && options_.http_digest) {
        // checkDigest and challenge both touch the nonce list, so they run under mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        const Digest checked = checkDigest(authorization);
        if (checked != Digest::Ok) {
            // A missing header only draws a challenge, the first step of a normal handshake, and a
            // stale nonce is not a refusal. Only a non-empty header that fails verification counts
            // as refused.
            if (!authorization.empty() && checked == Digest::Wrong) ++state_.refused;
            ++state_.challenges;
            *challenge_header = challenge(checked == Digest::Stale);
            *answer = "Unauthorized";
            return 401;
        }
    }
    // With digest on, a body with no operation is challenged first; the 400 fault comes only once
    // credentials pass.
    if (operation == nullptr) {
        *answer = fault("env:Sender", "ter:WellFormed", "not a SOAP request");
        return 400;
    }
    if (name != "GetSystemDateAndTime" && options_.ws_security) {
        const Node token = child(child(child(root, "Header"), "Security"), "UsernameToken");
        const std::string created = path(token, {"Created"});
        const std::string nonce = path(token, {"Nonce"});
        // PasswordDigest = Base64(SHA-1(decoded nonce bytes + Created + password)). A missing
        // element yields an empty string, which cannot match.
        const std::string expected =
            digest(EVP_sha1(), unbase64(nonce) + created + options_.password, true);
        // Skew is Created minus the camera's clock, which is real time plus clock_offset, and must
        // lie within ±5 s. With clock_offset 3600, Created must be about an hour ahead of the
        // client's real time.
        const int64_t skew = parseCreated(created) - (now() + options_.clock_offset);
        std::lock_guard<std::mutex> lock(mutex_);
        // A nonce is taken once: a replayed request is refused.
        const bool replayed = std::find(state_.ws_nonces.begin(), state_.ws_nonces.end(),
                                        nonce) != state_.ws_nonces.end();
        // The RefuseAuth fault refuses even a correct token.
        if (fault_now == Fault::RefuseAuth || path(token, {"Username"}) != options_.user ||
            path(token, {"Password"}) != expected || skew < -5 || skew > 5 || replayed) {
            ++state_.refused;
            *answer = fault("env:Sender", "ter:NotAuthorized", "Sender not Authorized");
            return 400;
        }
        // Only an accepted token's nonce is recorded, so a refused request may be retried with the
        // same nonce.
        state_.ws_nonces.push_back(nonce);
    }
    // SoapFault applies only after authentication passes, so clients still complete their login
    // handshake.
    if (fault_now == Fault::SoapFault) {
        *answer = fault("env:Receiver", "ter:Action", "simulated failure");
        return 500;
    }
    int status = 200;
    *answer = dispatch(name, operation, &status);
    return status;
}

// Builds the reply for one operation while holding mutex_ throughout. Read operations render the
// current State; write operations validate their whole input before changing anything. status
// stays 200 unless a handler sets it. The tokens are fixed: profile_1 and profile_2, encoder_1 and
// encoder_2, and video_src_1.
std::string OnvifCamera::dispatch(const std::string& name, void* body_node, int* status) {
    const Node operation = static_cast<Node>(body_node);
    const std::string base = device_url().substr(0, device_url().size() - 14);
    std::lock_guard<std::mutex> lock(mutex_);
    // Every authenticated operation except the clock read is logged in order, including names no
    // handler knows.
    if (name != "GetSystemDateAndTime") state_.operations.push_back(name);
    State& s = state_;
    // Sets 400 and returns an InvalidArgVal fault; handlers use it for unknown or missing tokens
    // and values.
    const auto unknownToken = [&] {
        *status = 400;
        return fault("env:Sender", "ter:InvalidArgVal", "unknown token");
    };
    if (name == "GetSystemDateAndTime") {
        // clock_offset shifts the camera's clock, so a client must use this reply, not its own
        // clock, to build a WS-Security Created time the camera accepts.
        const std::time_t time = static_cast<std::time_t>(now() + options_.clock_offset);
        std::tm utc{};
        gmtime_r(&time, &utc);
        return envelope(
            "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
            "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false"
            "</tt:DaylightSavings><tt:UTCDateTime><tt:Time>" +
            e("tt:Hour", std::to_string(utc.tm_hour)) + e("tt:Minute", std::to_string(utc.tm_min)) +
            e("tt:Second", std::to_string(utc.tm_sec)) + "</tt:Time><tt:Date>" +
            e("tt:Year", std::to_string(utc.tm_year + 1900)) +
            e("tt:Month", std::to_string(utc.tm_mon + 1)) +
            e("tt:Day", std::to_string(utc.tm_mday)) +
            "</tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
            "</tds:GetSystemDateAndTimeResponse>");
    }
    if (name == "GetCapabilities") {
        // The Imaging and PTZ addresses appear only when those options are on, and GetServices
        // below follows the same rule.
        return envelope(
            "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device>" +
            e("tt:XAddr", base + "device_service") + "</tt:Device>" +
            (options_.imaging ? e("tt:Imaging", e("tt:XAddr", base + "imaging_service")) : "") +
            "<tt:Media>" + e("tt:XAddr", base + "media_service") +
            "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
            "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
            "</tt:StreamingCapabilities></tt:Media>" +
            (options_.ptz ? e("tt:PTZ", e("tt:XAddr", base + "ptz_service")) : "") +
            "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    }
    if (name == "GetServices") {
        const auto service = [&](const char* ns, const char* file) {
            return "<tds:Service>" + e("tds:Namespace", ns) + e("tds:XAddr", base + file) +
                   "<tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version>"
                   "</tds:Service>";
        };
        return envelope("<tds:GetServicesResponse>" +
                        service("http://www.onvif.org/ver10/device/wsdl", "device_service") +
                        service("http://www.onvif.org/ver10/media/wsdl", "media_service") +
                        (options_.ptz ? service("http://www.onvif.org/ver20/ptz/wsdl", "ptz_service")
                                      : "") +
                        (options_.imaging
                             ? service("http://www.onvif.org/ver20/imaging/wsdl", "imaging_service")
                             : "") +
                        "</tds:GetServicesResponse>");
    }
    if (name == "GetDeviceInformation") {
        return envelope(
            "<tds:GetDeviceInformationResponse><tds:Manufacturer>Kestrine</tds:Manufacturer>"
            "<tds:Model>DEVSIM-PTZ</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
            "<tds:SerialNumber>SIM0001</tds:SerialNumber><tds:HardwareId>1</tds:HardwareId>"
            "</tds:GetDeviceInformationResponse>");
    }
    // The main encoder is rendered from State, so an accepted SetVideoEncoderConfiguration shows
    // up in later profile and configuration reads.
    const std::string encoder =
        "<tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount>" + e("tt:Encoding", s.encoding) +
        "<tt:Resolution>" + e("tt:Width", std::to_string(s.width)) +
        e("tt:Height", std::to_string(s.height)) + "</tt:Resolution>" +
        e("tt:Quality", std::to_string(s.quality)) + "<tt:RateControl>" +
        e("tt:FrameRateLimit", std::to_string(s.frame_rate)) +
        e("tt:EncodingInterval", std::to_string(s.encoding_interval)) +
        e("tt:BitrateLimit", std::to_string(s.bitrate)) + "</tt:RateControl><tt:H264>" +
        e("tt:GovLength", std::to_string(s.gov_length)) +
        "<tt:H264Profile>Main</tt:H264Profile></tt:H264><tt:Multicast><tt:Address>"
        "<tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
        "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
        "</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>";
    // The NoProfiles fault empties only GetProfiles; GetProfile still finds both tokens.
    if (name == "GetProfiles" && fault_ == Fault::NoProfiles) {
        return envelope("<trt:GetProfilesResponse/>");
    }
    // The sub stream: a second profile with a fixed JPEG encoder and no PTZ configuration.
    const std::string sub_encoder =
        "<tt:Name>sub</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>JPEG</tt:Encoding>"
        "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
        "<tt:Quality>3</tt:Quality><tt:RateControl><tt:FrameRateLimit>10</tt:FrameRateLimit>"
        "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>512</tt:BitrateLimit>"
        "</tt:RateControl><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>"
        "0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
        "<tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
        "<tt:SessionTimeout>PT60S</tt:SessionTimeout>";
    const std::string source =
        "<tt:VideoSourceConfiguration token=\"vsconf_1\"><tt:Name>vs</tt:Name>"
        "<tt:UseCount>2</tt:UseCount><tt:SourceToken>video_src_1</tt:SourceToken>"
        "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
        "</tt:VideoSourceConfiguration>";
    if (name == "GetProfiles" || name == "GetProfile") {
        // GetProfiles lists each profile as trt:Profiles, while GetProfile returns one as
        // trt:Profile.
        const std::string element = name == "GetProfiles" ? "trt:Profiles" : "trt:Profile";
        const std::string main =
            "<" + element + " token=\"profile_1\" fixed=\"true\"><tt:Name>mainStream</tt:Name>" +
            source + "<tt:VideoEncoderConfiguration token=\"encoder_1\">" + encoder +
            "</tt:VideoEncoderConfiguration>" +
            (options_.ptz ? "<tt:PTZConfiguration token=\"ptz_conf_1\"><tt:Name>ptz</tt:Name>"
                            "<tt:UseCount>1</tt:UseCount><tt:NodeToken>ptz_node_1"
                            "</tt:NodeToken></tt:PTZConfiguration>"
                          : "") +
            "</" + element + ">";
        const std::string sub =
            "<" + element + " token=\"profile_2\" fixed=\"true\"><tt:Name>subStream</tt:Name>" +
            source + "<tt:VideoEncoderConfiguration token=\"encoder_2\">" + sub_encoder +
            "</tt:VideoEncoderConfiguration></" + element + ">";
        if (name == "GetProfile") {
            const std::string wanted = path(operation, {"ProfileToken"});
            // A missing ProfileToken reads as empty and is refused like an unknown token.
            if (wanted != "profile_1" && wanted != "profile_2") return unknownToken();
            return envelope("<trt:GetProfileResponse>" + (wanted == "profile_1" ? main : sub) +
                            "</trt:GetProfileResponse>");
        }
        return envelope("<trt:GetProfilesResponse>" + main + sub + "</trt:GetProfilesResponse>");
    }
    if (name == "GetStreamUri" || name == "GetSnapshotUri") {
        const std::string profile = path(operation, {"ProfileToken"});
        if (profile != "profile_1" && profile != "profile_2") return unknownToken();
        const std::string host = base.substr(7, base.find('/', 7) - 7);
        const std::string uri =
            name == "GetStreamUri"
                ? "rtsp://" + host.substr(0, host.find(':')) + ":554/stream/" + profile
                : base + "snapshot.jpg?profile=" + profile;
        return envelope("<trt:" + name + "Response><trt:MediaUri>" + e("tt:Uri", uri) +
                        "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                        "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                        "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:" +
                        name + "Response>");
    }
    // encoder_2 is matched first and answered with the fixed sub encoder; the next branch handles
    // every other token.
    if (name == "GetVideoEncoderConfiguration" &&
        path(operation, {"ConfigurationToken"}) == "encoder_2") {
        return envelope(
            "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"encoder_2\">" +
            sub_encoder + "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>");
    }
    if (name == "GetVideoEncoderConfiguration") {
        if (path(operation, {"ConfigurationToken"}) != "encoder_1") return unknownToken();
        return envelope(
            "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"encoder_1\">" +
            encoder + "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>");
    }
    if (name == "GetVideoEncoderConfigurations") {
        return envelope(
            "<trt:GetVideoEncoderConfigurationsResponse><trt:Configurations "
            "token=\"encoder_1\">" +
            encoder + "</trt:Configurations></trt:GetVideoEncoderConfigurationsResponse>");
    }
    if (name == "SetVideoEncoderConfiguration") {
        // Like real cameras, only complete configurations are taken.
        const Node c = child(operation, "Configuration");
        // The sub stream's encoder is refused with ConfigModify before any field is checked.
        if (attribute(c, "token") == "encoder_2") {
            *status = 400;
            return fault("env:Receiver", "ter:ConfigModify",
                         "the sub stream's configuration is fixed");
        }
        float width, height, quality, rate, interval, bitrate, gov;
        const std::string encoding = path(c, {"Encoding"});
        // MPEG4 gets its own fault ahead of the completeness check.
        if (encoding == "MPEG4") {
            *status = 400;
            return fault("env:Sender", "ter:InvalidArgVal", "MPEG4 encoding is not offered");
        }
        // The token must be encoder_1; Name, SessionTimeout and Multicast must be present; every
        // numeric field must parse; and the encoding must be H264 or JPEG. Any failure leaves
        // State unchanged.
        if (attribute(c, "token") != "encoder_1" || path(c, {"Name"}).empty() ||
            path(c, {"SessionTimeout"}).empty() || child(c, "Multicast") == nullptr ||
            !number(path(c, {"Resolution", "Width"}), &width) ||
            !number(path(c, {"Resolution", "Height"}), &height) ||
            !number(path(c, {"Quality"}), &quality) ||
            !number(path(c, {"RateControl", "FrameRateLimit"}), &rate) ||
            !number(path(c, {"RateControl", "EncodingInterval"}), &interval) ||
            !number(path(c, {"RateControl", "BitrateLimit"}), &bitrate) ||
            (encoding != "H264" && encoding != "JPEG")) {
            *status = 400;
            return fault("env:Sender", "ter:InvalidArgVal", "incomplete configuration");
        }
        // GovLength is required only for H264; a JPEG configuration keeps the previous gov_length.
        if (encoding == "H264" && !number(path(c, {"H264", "GovLength"}), &gov)) {
            *status = 400;
            return fault("env:Sender", "ter:InvalidArgVal", "incomplete configuration");
        }
        s.encoding = encoding;
        // Values are truncated toward zero, so a Width of 1280.9 stores 1280.
        s.width = static_cast<int>(width);
        s.height = static_cast<int>(height);
        s.quality = static_cast<int>(quality);
        s.frame_rate = static_cast<int>(rate);
        s.encoding_interval = static_cast<int>(interval);
        s.bitrate = static_cast<int>(bitrate);
        if (encoding == "H264") s.gov_length = static_cast<int>(gov);
        return envelope("<trt:SetVideoEncoderConfigurationResponse/>");
    }
    if (name == "GetVideoEncoderConfigurationOptions") {
        const std::string configuration = path(operation, {"ConfigurationToken"});
        const std::string profile = path(operation, {"ProfileToken"});
        // Either token may be absent, but a token that is given must be known.
        if ((!configuration.empty() && configuration != "encoder_1" &&
             configuration != "encoder_2") ||
            (!profile.empty() && profile != "profile_1" && profile != "profile_2")) {
            return unknownToken();
        }
        return envelope(
            "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange>"
            "<tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:QualityRange><tt:JPEG>"
            "<tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
            "</tt:ResolutionsAvailable><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max>"
            "</tt:FrameRateRange><tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max>"
            "</tt:EncodingIntervalRange></tt:JPEG><tt:H264><tt:ResolutionsAvailable>"
            "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
            "<tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
            "</tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>640</tt:Width>"
            "<tt:Height>360</tt:Height></tt:ResolutionsAvailable><tt:GovLengthRange>"
            "<tt:Min>1</tt:Min><tt:Max>300</tt:Max></tt:GovLengthRange><tt:FrameRateRange>"
            "<tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange><tt:EncodingIntervalRange>"
            "<tt:Min>1</tt:Min><tt:Max>1</tt:Max></tt:EncodingIntervalRange>"
            "<tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"
            "<tt:Extension><tt:H264><tt:BitrateRange><tt:Min>256</tt:Min><tt:Max>8192</tt:Max>"
            "</tt:BitrateRange></tt:H264></tt:Extension></trt:Options>"
            "</trt:GetVideoEncoderConfigurationOptionsResponse>");
    }
    if (name == "GetVideoSources") {
        // Clients match profiles to sources by this token to pick their default profile.
        return envelope(
            "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"video_src_1\">"
            "<tt:Framerate>25</tt:Framerate><tt:Resolution><tt:Width>1920</tt:Width>"
            "<tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>"
            "</trt:GetVideoSourcesResponse>");
    }
    // PTZ: operations on the one profile.
    const bool ptz_operation =
        name == "ContinuousMove" || name == "GotoPreset" || name == "SetPreset" ||
        name == "RemovePreset" || name == "GotoHomePosition" || name == "GetPresets" ||
        name == "GetStatus" || (name == "Stop" && child(operation, "ProfileToken"));
    // With PTZ off, these operations fail with ActionNotSupported before their tokens are looked
    // at.
    if (ptz_operation && !options_.ptz) {
        *status = 400;
        return fault("env:Receiver", "ter:ActionNotSupported", "PTZ is not supported");
    }
    // profile_2 exists but has no PTZ configuration, so it gets its own fault instead of the
    // generic unknown-token one.
    if (ptz_operation && path(operation, {"ProfileToken"}) == "profile_2") {
        *status = 400;
        return fault("env:Sender", "ter:NoPTZProfile", "the profile has no PTZ configuration");
    }
    if (ptz_operation && path(operation, {"ProfileToken"}) != "profile_1") return unknownToken();
    if (name == "ContinuousMove") {
        const Node velocity = child(operation, "Velocity");
        float x = 0, y = 0, z = 0;
        // A missing or non-numeric velocity component stays 0 because number leaves it untouched.
        number(attribute(child(velocity, "PanTilt"), "x"), &x);
        number(attribute(child(velocity, "PanTilt"), "y"), &y);
        number(attribute(child(velocity, "Zoom"), "x"), &z);
        s.pan_speed = x;
        s.tilt_speed = y;
        s.zoom_speed = z;
        // Each move advances the position by one step of its velocity.
        s.pan = clamp(s.pan + x * 0.1f);
        s.tilt = clamp(s.tilt + y * 0.1f);
        s.zoom = std::max(0.0f, std::min(1.0f, s.zoom + z * 0.1f));
        return envelope("<tptz:ContinuousMoveResponse/>");
    }
    // Reached only with a ProfileToken, since ptz_operation already required profile_1.
    if (name == "Stop" && child(operation, "ProfileToken") != nullptr) {
        s.pan_speed = s.tilt_speed = s.zoom_speed = 0;
        return envelope("<tptz:StopResponse/>");
    }
    if (name == "GetStatus") {
        // MoveStatus reports MOVING while pan or tilt speed is non-zero; zoom speed is not
        // reflected.
        return envelope("<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"" +
                        f(s.pan) + "\" y=\"" + f(s.tilt) + "\"/><tt:Zoom x=\"" + f(s.zoom) +
                        "\"/></tt:Position><tt:MoveStatus><tt:PanTilt>" +
                        (s.pan_speed != 0 || s.tilt_speed != 0 ? "MOVING" : "IDLE") +
                        "</tt:PanTilt></tt:MoveStatus></tptz:PTZStatus></tptz:GetStatusResponse>");
    }
    if (name == "GetPresets") {
        std::string list;
        for (const auto& [token, position] : s.presets) {
            // Each stored position holds pan, tilt and zoom at indexes 0, 1 and 2.
            list += "<tptz:Preset token=\"" + token + "\">" + e("tt:Name", s.preset_names[token]) +
                    "<tt:PTZPosition><tt:PanTilt x=\"" + f(position[0]) + "\" y=\"" +
                    f(position[1]) + "\"/><tt:Zoom x=\"" + f(position[2]) +
                    "\"/></tt:PTZPosition></tptz:Preset>";
        }
        return envelope("<tptz:GetPresetsResponse>" + list + "</tptz:GetPresetsResponse>");
    }
    if (name == "SetPreset") {
        std::string token = path(operation, {"PresetToken"});
        const std::string preset_name = path(operation, {"PresetName"});
        // A token names an existing preset to overwrite; a new one gets a token of the camera's.
        if (!token.empty() && s.presets.count(token) == 0) {
            *status = 400;
            return fault("env:Sender", "ter:NoToken", "the preset token does not exist");
        }
        // For a new preset, FromName uses PresetName, Uuid a random hex string in 8-4-4-4-12 form,
        // and Numbered leaves the token empty. The loop then counts up from next_preset_ whenever
        // the token is empty or already taken. Under FromName, a second preset named "door"
        // therefore gets a number.
        if (token.empty()) {
            switch (options_.preset_tokens) {
                case PresetTokens::FromName:
                    token = preset_name;
                    break;
                case PresetTokens::Uuid:
                    token = randomHex(4) + "-" + randomHex(2) + "-" + randomHex(2) + "-" +
                            randomHex(2) + "-" + randomHex(6);
                    break;
                case PresetTokens::Numbered:
                    break;
            }
            while (token.empty() || s.presets.count(token) != 0) {
                token = std::to_string(next_preset_++);
            }
        }
        // Stores the current position. Overwriting an existing token keeps the token and replaces
        // its position and name.
        s.presets[token] = {s.pan, s.tilt, s.zoom};
        // Without a PresetName, the preset is named after its token.
        s.preset_names[token] = preset_name.empty() ? token : preset_name;
        return envelope("<tptz:SetPresetResponse>" + e("tptz:PresetToken", token) +
                        "</tptz:SetPresetResponse>");
    }
    if (name == "GotoPreset" || name == "RemovePreset") {
        const auto preset = s.presets.find(path(operation, {"PresetToken"}));
        // An unknown preset token is answered with 500 NoEntity, not the 400 other token errors
        // use.
        if (preset == s.presets.end()) {
            *status = 500;
            return fault("env:Receiver", "ter:NoEntity", "the parameter value is illegal");
        }
        if (name == "GotoPreset") {
            s.pan = preset->second[0];
            s.tilt = preset->second[1];
            s.zoom = preset->second[2];
            return envelope("<tptz:GotoPresetResponse/>");
        }
        // The name is erased first because preset->first belongs to the map entry that the next
        // line erases.
        s.preset_names.erase(preset->first);
        s.presets.erase(preset);
        return envelope("<tptz:RemovePresetResponse/>");
    }
    if (name == "GotoHomePosition") {
        // Moves to the origin at once; speeds are left as they were.
        s.pan = s.tilt = s.zoom = 0;
        return envelope("<tptz:GotoHomePositionResponse/>");
    }
    // Imaging: operations on the one video source.
    const bool imaging_operation = name == "GetImagingSettings" || name == "SetImagingSettings" ||
                                   name == "GetOptions" || name == "Move" || name == "Stop" ||
                                   name == "GetMoveOptions";
    // With imaging off, these operations fail with ActionNotSupported, including a Stop without a
    // ProfileToken.
    if (imaging_operation && !options_.imaging) {
        *status = 400;
        return fault("env:Receiver", "ter:ActionNotSupported", "imaging is not supported");
    }
    // A missing VideoSourceToken reads as empty and is refused like an unknown one.
    if (imaging_operation && path(operation, {"VideoSourceToken"}) != "video_src_1") {
        return unknownToken();
    }
    // What SetImagingSettings takes, as GetOptions tells it.
    struct Limit {
        // One or two element names below ImagingSettings; a null second entry means a top-level
        // element.
        const char* path[2];
        float min, max;
    };
    // Function-local static, so the table is built once and shared by all calls.
    static const Limit limits[] = {
        {{"Brightness", nullptr}, 0, 100},          {{"ColorSaturation", nullptr}, 0, 100},
        {{"Contrast", nullptr}, 0, 100},            {{"Sharpness", nullptr}, 0, 100},
        {{"Exposure", "ExposureTime"}, 10, 40000},  {{"Exposure", "Gain"}, 0, 100},
        {{"Exposure", "Iris"}, 0, 10},              {{"WhiteBalance", "CrGain"}, 0, 255},
        {{"WhiteBalance", "CbGain"}, 0, 255},
    };
    if (name == "GetOptions") {
        const auto range = [](const char* element, float min, float max) {
            return e(element, e("tt:Min", f(min)) + e("tt:Max", f(max)));
        };
        // The reported ranges are written out separately from the limits table.
        return envelope(
            "<timg:GetOptionsResponse><timg:ImagingOptions>" +
            range("tt:Brightness", 0, 100) + range("tt:ColorSaturation", 0, 100) +
            range("tt:Contrast", 0, 100) +
            "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
            range("tt:ExposureTime", 10, 40000) + range("tt:Gain", 0, 100) +
            range("tt:Iris", 0, 10) + "</tt:Exposure>" + range("tt:Sharpness", 0, 100) +
            "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
            range("tt:YrGain", 0, 255) + range("tt:YbGain", 0, 255) +
            "</tt:WhiteBalance></timg:ImagingOptions></timg:GetOptionsResponse>");
    }
    if (name == "GetImagingSettings") {
        return envelope(
            "<timg:GetImagingSettingsResponse><timg:ImagingSettings>" +
            e("tt:Brightness", f(s.brightness)) + e("tt:ColorSaturation", f(s.color_saturation)) +
            e("tt:Contrast", f(s.contrast)) + "<tt:Exposure>" + e("tt:Mode", s.exposure_mode) +
            e("tt:MinExposureTime", "10") + e("tt:MaxExposureTime", "40000") +
            e("tt:MinGain", "0") + e("tt:MaxGain", "100") + e("tt:MinIris", "0") +
            e("tt:MaxIris", "10") + e("tt:ExposureTime", f(s.exposure_time)) +
            e("tt:Gain", f(s.gain)) + e("tt:Iris", f(s.iris)) + "</tt:Exposure><tt:Focus>" +
            e("tt:AutoFocusMode", s.focus_mode) + e("tt:DefaultSpeed", "1") +
            e("tt:NearLimit", "0.1") + e("tt:FarLimit", "0") + "</tt:Focus>" +
            e("tt:IrCutFilter", s.ir_cut_filter) + e("tt:Sharpness", f(s.sharpness)) +
            "<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange>"
            "<tt:WhiteBalance>" +
            e("tt:Mode", s.white_balance_mode) + e("tt:CrGain", f(s.cr_gain)) +
            e("tt:CbGain", f(s.cb_gain)) +
            "</tt:WhiteBalance></timg:ImagingSettings></timg:GetImagingSettingsResponse>");
    }
    if (name == "SetImagingSettings") {
        const Node settings = child(operation, "ImagingSettings");
        // A request without ImagingSettings gets the generic InvalidArgVal fault.
        if (settings == nullptr) return unknownToken();
        float value;
        // Nothing changes when one value is out of range.
        for (const Limit& limit : limits) {
            // The first pass only validates, so a bad value later in the table cannot leave
            // earlier values already applied.
            const std::string text = limit.path[1] == nullptr
                                         ? path(settings, {limit.path[0]})
                                         : path(settings, {limit.path[0], limit.path[1]});
            // Absent values are skipped; a present one must parse and lie within min..max.
            // Brightness 150 gives "Brightness out of range", and ExposureTime 5 gives
            // "ExposureTime out of range".
            if (!text.empty() && (!number(text, &value) || value < limit.min || value > limit.max)) {
                *status = 400;
                return fault("env:Sender", "ter:SettingsInvalid",
                             (std::string(limit.path[1] != nullptr ? limit.path[1] : limit.path[0]) +
                              " out of range")
                                 .c_str());
            }
        }
        // The second pass applies only values that parse; all of them already passed the range
        // checks.
        if (number(path(settings, {"Brightness"}), &value)) s.brightness = value;
        if (number(path(settings, {"ColorSaturation"}), &value)) s.color_saturation = value;
        if (number(path(settings, {"Contrast"}), &value)) s.contrast = value;
        if (number(path(settings, {"Sharpness"}), &value)) s.sharpness = value;
        if (const Node exposure = child(settings, "Exposure")) {
            // When Exposure is present, its Mode replaces exposure_mode even if empty; Focus and
            // WhiteBalance below work the same way, while IrCutFilter changes only when non-empty.
            s.exposure_mode = path(exposure, {"Mode"});
            if (number(path(exposure, {"ExposureTime"}), &value)) s.exposure_time = value;
            if (number(path(exposure, {"Gain"}), &value)) s.gain = value;
            if (number(path(exposure, {"Iris"}), &value)) s.iris = value;
        }
        if (const Node focus = child(settings, "Focus")) {
            s.focus_mode = path(focus, {"AutoFocusMode"});
        }
        if (const Node balance = child(settings, "WhiteBalance")) {
            s.white_balance_mode = path(balance, {"Mode"});
            if (number(path(balance, {"CrGain"}), &value)) s.cr_gain = value;
            if (number(path(balance, {"CbGain"}), &value)) s.cb_gain = value;
        }
        const std::string ir = path(settings, {"IrCutFilter"});
        if (!ir.empty()) s.ir_cut_filter = ir;
        return envelope("<timg:SetImagingSettingsResponse/>");
    }
    if (name == "Move") {
        float speed = 0;
        // A continuous focus speed is required; without one the request is refused as
        // InvalidArgVal.
        if (!number(path(operation, {"Focus", "Continuous", "Speed"}), &speed)) {
            return unknownToken();
        }
        s.focus_speed = speed;
        return envelope("<timg:MoveResponse/>");
    }
    if (name == "Stop") {
        // Reached only by a Stop without a ProfileToken that passed the video source check.
        s.focus_speed = 0;
        return envelope("<timg:StopResponse/>");
    }
    *status = 400;
    // Any other operation name ends here with 400 ActionNotSupported.
    return fault("env:Sender", "ter:ActionNotSupported", "unknown action");
}

}  // namespace kestrine::devsim
