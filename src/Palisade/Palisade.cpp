/*
 * Implements the C entry points: each one checks its arguments, parses the service address text,
 * sends one or more SOAP requests through call(), and copies what the OnvifAnswers readers extract
 * into the caller's C structures. The service address text is made by OnvifGetCapabilities, so
 * that function comes first for any camera; it also measures the device clock offset that every
 * later request uses in its security header. Each entry point records its outcome per thread
 * through failure() or success(), and OnvifLastError reads it back. Imaging settings are returned
 * as a malloc'd tree that OnvifImagingSettingsFree releases.
 */
#include "Palisade.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "OnvifAnswers.h"
#include "OnvifRequests.h"
#include "SoapEnvelope.h"
#include "WsDiscovery.h"

using namespace palisade;

namespace {

// The parsed service address text.
struct Services {
    // Endpoints from the device, media, ptz and imaging fields. An empty string means the service
    // is absent, which call() reports as not supported.
    ServiceAddresses urls;
    // Device clock minus local clock in seconds, as measured by OnvifGetCapabilities, and passed
    // to SecurityHeader on every request. A camera running 90 s ahead gives 90.
    int64_t clock = 0;
};

// Null becomes an empty string, so callers may pass null user, password or tokens.
std::string str(const char* text) { return text != nullptr ? text : ""; }

bool parseServices(const char* text, Services* services) {
    if (text == nullptr) return false;
    std::istringstream fields(text);
    std::string field;
    while (fields >> field) {
        const size_t equals = field.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = field.substr(0, equals);
        const std::string value = field.substr(equals + 1);
        if (key == "device") services->urls.device = value;
        if (key == "media") services->urls.media = value;
        if (key == "ptz") services->urls.ptz = value;
        if (key == "imaging") services->urls.imaging = value;
        // strtoll yields 0 for a non-numeric value, which means no clock correction.
        if (key == "clock") services->clock = std::strtoll(value.c_str(), nullptr, 10);
    }
    return true;
}

std::string deviceUrl(const std::string& address) {
    if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0) {
        return IsServiceUrl(address) ? address : std::string();
    }
    const std::string url = "http://" + address + "/onvif/device_service";
    return address.empty() || address.find('/') != std::string::npos || !IsServiceUrl(url)
               ? std::string()
               : url;
}

// The calling thread's latest failure, for OnvifLastError.
thread_local int t_error = 0;
// Set together with t_error, only by failure() and success().
thread_local std::string t_reason;

// Records the code and reason for this thread and returns the code, so callers can write return
// failure(...).
int failure(int code, std::string reason) {
    t_error = code;
    t_reason = std::move(reason);
    return code;
}

// Clears this thread's error, so a later OnvifLastError gives 0 and an empty reason.
int success() {
    t_error = 0;
    t_reason.clear();
    return 0;
}

// A case-insensitive substring test, so a prefixed subcode such as "ter:NotAuthorized" still
// matches "NotAuthorized".
bool contains(const std::string& text, const char* part) {
    return strcasestr(text.c_str(), part) != nullptr;
}

// What a SOAP fault means for the caller.
int faultKind(const Fault& fault) {
    // Subcodes are tried from the outermost in, and the first one that matches either list
    // decides. Within one subcode, the authentication names are tested before the unsupported
    // names.
    for (const std::string& subcode : fault.subcodes) {
        if (contains(subcode, "NotAuthorized") || contains(subcode, "FailedAuthentication") ||
            contains(subcode, "InvalidSecurity") || contains(subcode, "FailedCheck")) {
            return PALISADE_NOT_AUTHORISED;
        }
        if (contains(subcode, "NotSupported") || contains(subcode, "NoImagingForSource") ||
            contains(subcode, "NoPTZProfile")) {
            return PALISADE_NOT_SUPPORTED;
        }
    }
    // Cameras without subcodes say it in words.
    if (contains(fault.reason, "not implemented") || contains(fault.reason, "not supported")) {
        return PALISADE_NOT_SUPPORTED;
    }
    // Any fault that matches neither list counts as a refusal by the camera.
    return PALISADE_REFUSED;
}

// A request that got no complete answer.
int transportFailure(const HttpAnswer& reply) {
    // Classifies why SoapPost got no complete answer and records the reason. Any transport state
    // other than TimedOut and Unreachable becomes a plain failure with the client's error text.
    switch (reply.transport) {
        case HttpAnswer::Transport::TimedOut:
            // The reason quotes the request timeout in force, as last set through
            // OnvifSetTimeouts.
            return failure(PALISADE_TIMED_OUT,
                           "no answer within " + std::to_string(RequestTimeoutMs()) + " ms");
        case HttpAnswer::Transport::Unreachable:
            return failure(PALISADE_UNREACHABLE, reply.error);
        default:
            return failure(PALISADE_FAILED, reply.error);
    }
}

// One authenticated request to the service named `service`; 0 when the answer is `expected`.
int call(const std::string& url, const char* service, const char* user, const char* password,
         int64_t clock, const std::string& body, const char* expected,
         std::string* answer = nullptr) {
    // An empty URL means the service address text had no such service, so nothing is sent.
    if (url.empty()) {
        return failure(PALISADE_NOT_SUPPORTED, std::string("the camera has no ") + service +
                                                   " service");
    }
    // The body builders return an empty string for unusable arguments, so that case is reported
    // here without sending a request.
    if (body.empty()) return failure(PALISADE_FAILED, "unusable arguments");
    const std::string name = str(user), secret = str(password);
    HttpAnswer reply;
    // Built for every attempt: a WS-Security nonce is never sent twice.
    const auto envelope = [&] { return Envelope(SecurityHeader(name, secret, clock), body); };
    // SoapPost receives the envelope builder along with the credentials. A false return means no
    // complete answer arrived, and transportFailure classifies why.
    if (!SoapPost(url, envelope, name, secret, &reply)) return transportFailure(reply);
    Fault fault;
    // A SOAP fault is examined before the HTTP status, so a fault carried with status 400 or 500
    // is classified by its subcodes and reason. The reported text is the fault reason, or the
    // fault code when the reason is empty.
    if (ReadFault(reply.body, &fault)) {
        return failure(faultKind(fault), fault.reason.empty() ? fault.code : fault.reason);
    }
    // A 401 whose body holds no SOAP fault is an HTTP-level refusal of the credentials.
    if (reply.status == 401) return failure(PALISADE_NOT_AUTHORISED, "HTTP 401 Unauthorized");
    // These statuses mean the URL does not serve the operation; a PTZ call answered with 404 gives
    // "no PTZ service at <url> (HTTP 404)".
    if (reply.status == 404 || reply.status == 405 || reply.status == 501) {
        return failure(PALISADE_NOT_SUPPORTED,
                       std::string("no ") + service + " service at " + url + " (HTTP " +
                           std::to_string(reply.status) + ")");
    }
    if (reply.status != 200) {
        return failure(PALISADE_REFUSED, "HTTP status " + std::to_string(reply.status));
    }
    // Even a 200 answer must be well-formed SOAP, must not be a fault, and must hold the expected
    // response element.
    if (!IsResponse(reply.body, expected)) {
        return failure(PALISADE_FAILED, std::string("an answer without ") + expected);
    }
    // The body is moved out only on success; on any failure *answer keeps whatever it held before.
    if (answer != nullptr) *answer = std::move(reply.body);
    return success();
}

// The camera's profiles; at least one on success.
int readProfileList(const Services& services, const char* user, const char* password,
             std::vector<Profile>* list) {
    std::string answer;
    if (const int result = call(services.urls.media, "media", user, password, services.clock,
                                "<trt:GetProfiles/>", "GetProfilesResponse", &answer);
        result < 0) {
        return result;
    }
    // A failed read covers every answer without a usable profile, so OnvifGetProfiles can take
    // list.front() after a success.
    if (!ReadProfiles(answer, list)) return failure(PALISADE_FAILED, "the camera has no profile");
    return 0;
}

// A null token becomes an empty ConfigurationToken element; any other token is escaped.
std::string encoderRequest(const char* encoder_token) {
    return "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" +
           XmlEscape(str(encoder_token)) +
           "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>";
}

// Copies text into a zero-terminated buffer of `size` bytes; false when it does not fit.
bool copyText(const std::string& text, char* buffer, size_t size) {
    // The text fits only together with its terminator: a 10-character text needs a size of 11 or
    // more. On failure the buffer is left untouched.
    if (buffer == nullptr || text.size() >= size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// A null buffer means the caller does not want this token, and that counts as success. An empty
// token, or one with PALISADE_TOKEN_SIZE characters or more, fails and leaves the buffer
// untouched.
bool copyToken(const std::string& token, char* buffer) {
    if (buffer == nullptr) return true;
    if (token.empty() || token.size() >= PALISADE_TOKEN_SIZE) return false;
    std::memcpy(buffer, token.c_str(), token.size() + 1);
    return true;
}

// Returns a malloc'd copy that OnvifImagingSettingsFree releases. An absent value gives nullptr,
// and so does a failed allocation, so the field then reads as not given.
float* newFloat(const std::optional<float>& value) {
    if (!value) return nullptr;
    auto* copy = static_cast<float*>(std::malloc(sizeof(float)));
    if (copy != nullptr) *copy = *value;
    return copy;
}

// A null destination or an absent range leaves the caller's range as it was.
void setRange(PalisadeIntRange* range, const std::optional<Range>& value) {
    if (range == nullptr || !value) return;
    range->min = value->min;
    range->max = value->max;
}

// Copies at most PALISADE_RESOLUTION_SLOTS resolutions and drops the rest; with null slots the
// count is set to 0.
void setResolutions(int32_t* count, PalisadeResolution* slots,
                    const std::vector<std::pair<int32_t, int32_t>>& resolutions) {
    int32_t filled = 0;
    for (const auto& resolution : resolutions) {
        if (filled == PALISADE_RESOLUTION_SLOTS) break;
        if (slots != nullptr) slots[filled] = {resolution.first, resolution.second};
        ++filled;
    }
    *count = slots != nullptr ? filled : 0;
}

}  // namespace

extern "C" {

// Reads the calling thread's last outcome, so it must be called from the thread that made the
// failing call, before that thread's next call. The reason is cut to size - 1 bytes and
// terminated. With a null buffer or a size of 0 or less, only the code is returned.
int OnvifLastError(char* reason, int size) {
    if (reason != nullptr && size > 0) {
        const size_t length = std::min(t_reason.size(), static_cast<size_t>(size) - 1);
        std::memcpy(reason, t_reason.data(), length);
        reason[length] = '\0';
    }
    return t_error;
}

// Passed on to the HTTP client; later requests use these timeouts, and timeout reasons quote the
// request value.
void OnvifSetTimeouts(int connect_ms, int request_ms) { SetTimeouts(connect_ms, request_ms); }

// The order is: the clock, then GetCapabilities, then GetServices for services still missing, then
// the checks and the output text. The output text holds only blank-free URLs plus the clock
// offset, in the form parseServices reads.
int OnvifGetCapabilities(const char* address, const char* user, const char* password, int category,
                         char* service_address) {
    if (service_address == nullptr) return failure(PALISADE_FAILED, "no buffer");
    const std::string device = deviceUrl(str(address));
    if (device.empty()) return failure(PALISADE_FAILED, "not a device address");

    Services services;
    // The clock first: digests are checked against the device's time.
    HttpAnswer reply;
    int64_t device_time = 0;
    // Sent with an empty security header, because the clock offset is not known yet.
    const auto clock = [] { return Envelope("", "<tds:GetSystemDateAndTime/>"); };
    // If the clock request fails in any other way (a fault, a non-200 status, an unreadable time),
    // the clock offset stays 0 and the capabilities request is still tried.
    if (SoapPost(device, clock, str(user), str(password), &reply) && reply.status == 200 &&
        ReadSystemDateAndTime(reply.body, &device_time)) {
        // A device reporting 1000090 while local time is 1000000 gives a clock offset of 90.
        services.clock = device_time - static_cast<int64_t>(std::time(nullptr));
    } else if (reply.transport == HttpAnswer::Transport::TimedOut ||
               reply.transport == HttpAnswer::Transport::Unreachable) {
        return transportFailure(reply);  // nothing more to learn from it
    }
    std::string answer;
    int result = call(device, "device", user, password, services.clock,
                      "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>",
                      "GetCapabilitiesResponse", &answer);
    // Capabilities fill whatever they provide. Failures other than the three below fall through to
    // the GetServices attempt.
    if (result == 0) ReadCapabilities(answer, &services.urls);
    if (result == PALISADE_NOT_AUTHORISED || result == PALISADE_TIMED_OUT ||
        result == PALISADE_UNREACHABLE) {
        return result;
    }
    // GetServices fills only the services still missing, so addresses from the capabilities take
    // precedence.
    if (services.urls.media.empty() || services.urls.ptz.empty() || services.urls.imaging.empty()) {
        const int listed_result =
            call(device, "device", user, password, services.clock,
                 "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
                 "</tds:GetServices>",
                 "GetServicesResponse", &answer);
        if (listed_result == 0) {
            ServiceAddresses listed;
            ReadServices(answer, &listed);
            if (services.urls.media.empty()) services.urls.media = listed.media;
            if (services.urls.ptz.empty()) services.urls.ptz = listed.ptz;
            if (services.urls.imaging.empty()) services.urls.imaging = listed.imaging;
        } else if (result < 0) {
            return listed_result;
        }
    }
    if (services.urls.media.empty()) {
        return failure(PALISADE_NOT_SUPPORTED, "the camera has no media service");
    }
    // Only the PTZ category requires a PTZ service; the imaging address may be missing in every
    // case.
    if (category == PALISADE_CATEGORY_PTZ && services.urls.ptz.empty()) {
        return failure(PALISADE_NOT_SUPPORTED, "the camera has no PTZ service");
    }

    // The ptz and imaging fields are written only when known, so later entry points find those
    // addresses empty and report the service as missing.
    std::string text = "device=" + device + " media=" + services.urls.media;
    if (!services.urls.ptz.empty()) text += " ptz=" + services.urls.ptz;
    if (!services.urls.imaging.empty()) text += " imaging=" + services.urls.imaging;
    text += " clock=" + std::to_string(services.clock);
    // The text must fit PALISADE_SERVICE_ADDRESS_SIZE with its terminator; otherwise nothing is
    // written.
    if (!copyText(text, service_address, PALISADE_SERVICE_ADDRESS_SIZE)) {
        return failure(PALISADE_FAILED, "service addresses too long");
    }
    return success();
}

int OnvifGetProfileList(const char* service_address, const char* user, const char* password,
                        PalisadeProfileInfo* profiles, int capacity, int* count) {
    Services services;
    // A null array with capacity 0 is accepted: the request is still sent, and count stays 0.
    if (count == nullptr || (profiles == nullptr && capacity > 0) ||
        !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    *count = 0;
    std::vector<Profile> list;
    if (const int result = readProfileList(services, user, password, &list); result < 0) return result;
    for (const Profile& profile : list) {
        // Stops once capacity entries are written; profiles past that point are not counted.
        if (*count >= capacity) break;
        PalisadeProfileInfo& out = profiles[*count];
        // The slot is zeroed first, so empty optional tokens read as empty strings. A skipped
        // profile does not advance count, so its slot is zeroed again and reused by the next
        // profile.
        std::memset(&out, 0, sizeof(out));
        // A token too long for its buffer could not be sent back: such a profile is left out.
        if (!copyText(profile.token, out.token, sizeof(out.token)) ||
            (!profile.video_source_token.empty() &&
             !copyText(profile.video_source_token, out.video_source_token,
                       sizeof(out.video_source_token))) ||
            (!profile.video_encoder_token.empty() &&
             !copyText(profile.video_encoder_token, out.video_encoder_token,
                       sizeof(out.video_encoder_token)))) {
            continue;
        }
        // The name is cut to fit its buffer instead of causing the profile to be skipped.
        copyText(profile.name.substr(0, sizeof(out.name) - 1), out.name, sizeof(out.name));
        out.encoding = profile.encoding;
        out.width = profile.width;
        out.height = profile.height;
        out.has_ptz = profile.has_ptz ? 1 : 0;
        ++*count;
    }
    return success();
}

int OnvifGetProfiles(const char* service_address, const char* user, const char* password,
                     PalisadeProfileRequest* request) {
    Services services;
    if (request == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    std::vector<Profile> list;
    if (const int result = readProfileList(services, user, password, &list); result < 0) return result;
    // The video source and encoder tokens come from the first profile. The profile token comes
    // from the first profile with PTZ, or from the first profile when none has PTZ.
    const Profile& first = list.front();
    const Profile* with_ptz = &first;
    for (const Profile& profile : list) {
        if (profile.has_ptz) {
            with_ptz = &profile;
            break;
        }
    }
    // Tokens are copied in this order and only into non-null buffers. If one is missing the call
    // fails, but tokens already copied stay written.
    return copyToken(first.video_source_token, request->video_source_token) &&
                   copyToken(first.video_encoder_token, request->video_encoder_token) &&
                   copyToken(with_ptz->token, request->profile_token)
               ? success()
               : failure(PALISADE_FAILED, "the profile lacks a token");
}

int OnvifGetDeviceInformation(const char* service_address, const char* user, const char* password,
                              PalisadeDeviceInformation* information) {
    Services services;
    if (information == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    std::string answer;
    if (const int result = call(services.urls.device, "device", user, password, services.clock,
                                "<tds:GetDeviceInformation/>", "GetDeviceInformationResponse",
                                &answer);
        result < 0) {
        return result;
    }
    DeviceInformation read;
    if (!ReadDeviceInformation(answer, &read)) {
        return failure(PALISADE_FAILED, "unusable device information");
    }
    // Zeroed so that a field too long for its buffer stays an empty string, since copyText then
    // writes nothing.
    std::memset(information, 0, sizeof(*information));
    copyText(read.manufacturer, information->manufacturer, sizeof(information->manufacturer));
    copyText(read.model, information->model, sizeof(information->model));
    copyText(read.firmware_version, information->firmware_version,
             sizeof(information->firmware_version));
    copyText(read.serial_number, information->serial_number, sizeof(information->serial_number));
    copyText(read.hardware_id, information->hardware_id, sizeof(information->hardware_id));
    return success();
}

// Shared by the stream and snapshot calls; the stream request asks for RTP unicast over RTSP.
static int mediaUri(const char* service_address, const char* profile_token, const char* user,
                    const char* password, bool snapshot, char* uri, int size) {
    Services services;
    if (uri == nullptr || size <= 0 || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    const std::string profile = "<trt:ProfileToken>" + XmlEscape(str(profile_token)) +
                                "</trt:ProfileToken>";
    const std::string body =
        snapshot ? "<trt:GetSnapshotUri>" + profile + "</trt:GetSnapshotUri>"
                 : "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                   "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                   "</trt:StreamSetup>" +
                       profile + "</trt:GetStreamUri>";
    std::string answer;
    if (const int result =
            call(services.urls.media, "media", user, password, services.clock, body,
                 snapshot ? "GetSnapshotUriResponse" : "GetStreamUriResponse", &answer);
        result < 0) {
        return result;
    }
    std::string text;
    if (!ReadMediaUri(answer, &text)) return failure(PALISADE_FAILED, "unusable URI");
    // size was checked to be positive above, so the cast cannot turn a negative into a huge size.
    if (!copyText(text, uri, static_cast<size_t>(size))) {
        return failure(PALISADE_FAILED, "the URI is longer than the buffer");
    }
    return success();
}

int OnvifGetStreamUri(const char* service_address, const char* profile_token, const char* user,
                      const char* password, char* uri, int size) {
    return mediaUri(service_address, profile_token, user, password, false, uri, size);
}

int OnvifGetSnapshotUri(const char* service_address, const char* profile_token, const char* user,
                        const char* password, char* uri, int size) {
    return mediaUri(service_address, profile_token, user, password, true, uri, size);
}

int OnvifPTZContinuousMove(const char* service_address, const char* profile_token, const char* user,
                           const char* password, int action, const PalisadeSpeed* speed) {
    Services services;
    if (!parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable service address");
    }
    // An action outside 0..9 gives an empty body, which call() reports as unusable arguments.
    return call(services.urls.ptz, "PTZ", user, password, services.clock,
                ContinuousMoveBody(str(profile_token), action, speed), "ContinuousMoveResponse");
}

int OnvifPTZStop(const char* service_address, const char* profile_token, const char* user,
                 const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable service address");
    }
    return call(services.urls.ptz, "PTZ", user, password, services.clock,
                StopBody(str(profile_token)), "StopResponse");
}

int OnvifPTZSetPresetNamed(const char* service_address, const char* profile_token,
                           const char* user, const char* password, const char* name,
                           const char* token, char* stored_token) {
    Services services;
    if (stored_token == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    const std::string profile = str(profile_token), wanted = str(token);
    std::string answer;
    int result = PALISADE_REFUSED;
    // result starts as REFUSED, so without a wanted token the first request is skipped and the
    // fallback below runs directly.
    if (!wanted.empty()) {
        result = call(services.urls.ptz, "PTZ", user, password, services.clock,
                      SetPresetBody(profile, str(name), wanted), "SetPresetResponse", &answer);
    }
    // Cameras refuse a token that names no preset yet: they make a new one and choose its
    // token themselves.
    if (result == PALISADE_REFUSED) {
        result = call(services.urls.ptz, "PTZ", user, password, services.clock,
                      SetPresetBody(profile, str(name), ""), "SetPresetResponse", &answer);
    }
    if (result < 0) return result;
    std::string stored;
    // Whichever request succeeded, its answer must name the stored token.
    if (!ReadSetPresetToken(answer, &stored)) {
        return failure(PALISADE_FAILED, "the camera did not name the preset it stored");
    }
    // The stored token is copied when it fits; a token that is too long leaves the buffer as it
    // was.
    copyText(stored, stored_token, PALISADE_TOKEN_SIZE);
    // Asking for token "7" when the camera stored "PresetToken_3" returns
    // PALISADE_PRESET_OTHER_TOKEN, with stored_token holding the camera's token and the same code
    // recorded as the thread's error.
    if (!wanted.empty() && stored != wanted) {
        failure(PALISADE_PRESET_OTHER_TOKEN, "the camera stored the preset as " + stored);
        return PALISADE_PRESET_OTHER_TOKEN;
    }
    return success();
}

int OnvifPTZPresetToken(const char* service_address, const char* profile_token, const char* user,
                        const char* password, int operation, const char* token) {
    Services services;
    // Operation 0 is GotoPreset and 2 is RemovePreset. Other operations and empty tokens are
    // rejected before anything is sent.
    if (!parseServices(service_address, &services) || token == nullptr || *token == '\0' ||
        (operation != 0 && operation != 2)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    return call(services.urls.ptz, "PTZ", user, password, services.clock,
                PresetBody(str(profile_token), operation, token),
                operation == 0 ? "GotoPresetResponse" : "RemovePresetResponse");
}

int OnvifPTZPresetOperation(const char* service_address, const char* profile_token,
                            const char* user, const char* password, int operation, int number) {
    // A preset number becomes its decimal token, so 4 becomes "4".
    if (number < 0 || operation < 0 || operation > 2) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    const std::string token = std::to_string(number);
    // Operation 1 stores the preset with both name and token set to the number. The token the
    // camera chose is discarded, but if it differs the call still returns
    // PALISADE_PRESET_OTHER_TOKEN.
    if (operation == 1) {
        char stored[PALISADE_TOKEN_SIZE] = {};
        return OnvifPTZSetPresetNamed(service_address, profile_token, user, password,
                                      token.c_str(), token.c_str(), stored);
    }
    return OnvifPTZPresetToken(service_address, profile_token, user, password, operation,
                               token.c_str());
}

int OnvifPTZGetPresets(const char* service_address, const char* profile_token, const char* user,
                       const char* password, PalisadePreset* presets, int capacity, int* count) {
    Services services;
    // As with profiles, a null array with capacity 0 still sends the request and reports count 0.
    if (count == nullptr || (presets == nullptr && capacity > 0) ||
        !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    *count = 0;
    std::string answer;
    if (const int result = call(services.urls.ptz, "PTZ", user, password, services.clock,
                                "<tptz:GetPresets>" +
                                    std::string("<tptz:ProfileToken>") +
                                    XmlEscape(str(profile_token)) +
                                    "</tptz:ProfileToken></tptz:GetPresets>",
                                "GetPresetsResponse", &answer);
        result < 0) {
        return result;
    }
    std::vector<Preset> list;
    if (!ReadPresets(answer, &list)) return failure(PALISADE_FAILED, "unusable preset list");
    for (const Preset& preset : list) {
        // Presets beyond capacity are dropped and not counted.
        if (*count >= capacity) break;
        PalisadePreset& out = presets[*count];
        std::memset(&out, 0, sizeof(out));
        // Unlike profiles, a preset whose token does not fit is kept, with an empty token.
        copyText(preset.token, out.token, sizeof(out.token));
        copyText(preset.name.substr(0, sizeof(out.name) - 1), out.name, sizeof(out.name));
        ++*count;
    }
    return success();
}

int OnvifPTZGotoHomePosition(const char* service_address, const char* profile_token,
                             const char* user, const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable service address");
    }
    return call(services.urls.ptz, "PTZ", user, password, services.clock,
                GotoHomeBody(str(profile_token)), "GotoHomePositionResponse");
}

int OnvifImageFocusMove(const char* service_address, const char* source_token, const char* user,
                        const char* password, int focus, int value) {
    Services services;
    if (!parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable service address");
    }
    // FocusMoveBody gives an empty body for a focus other than 0 or 1, which call() reports as
    // unusable arguments.
    return call(services.urls.imaging, "imaging", user, password, services.clock,
                FocusMoveBody(str(source_token), focus, value), "MoveResponse");
}

int OnvifImageFocusStop(const char* service_address, const char* source_token, const char* user,
                        const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable service address");
    }
    return call(services.urls.imaging, "imaging", user, password, services.clock,
                FocusStopBody(str(source_token)), "StopResponse");
}

int OnvifSetImagingSettings(const char* service_address, const char* source_token, const char* user,
                            const char* password, const PalisadeImagingSettings* settings) {
    Services services;
    if (settings == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    return call(services.urls.imaging, "imaging", user, password, services.clock,
                SetImagingBody(str(source_token), *settings), "SetImagingSettingsResponse");
}

int OnvifGetImagingOptions(const char* service_address, const char* source_token, const char* user,
                           const char* password, PalisadeImagingOptions* options) {
    Services services;
    if (options == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    std::string answer;
    if (const int result = call(services.urls.imaging, "imaging", user, password, services.clock,
                                "<timg:GetOptions><timg:VideoSourceToken>" +
                                    XmlEscape(str(source_token)) +
                                    "</timg:VideoSourceToken></timg:GetOptions>",
                                "GetOptionsResponse", &answer);
        result < 0) {
        return result;
    }
    ImagingRanges ranges;
    if (!ReadImagingOptions(answer, &ranges)) {
        return failure(PALISADE_FAILED, "unusable imaging options");
    }
    // Each range is reset first, so a range the camera does not report reads present = 0 instead
    // of keeping the caller's old contents.
    const auto set = [](PalisadeFloatRange* out, const std::optional<FloatRange>& range) {
        *out = {};
        if (!range) return;
        out->present = 1;
        out->min = range->min;
        out->max = range->max;
    };
    set(&options->brightness, ranges.brightness);
    set(&options->color_saturation, ranges.color_saturation);
    set(&options->contrast, ranges.contrast);
    set(&options->sharpness, ranges.sharpness);
    set(&options->exposure_time, ranges.exposure_time);
    set(&options->gain, ranges.gain);
    set(&options->iris, ranges.iris);
    set(&options->cr_gain, ranges.cr_gain);
    set(&options->cb_gain, ranges.cb_gain);
    return success();
}

// Returns a malloc'd tree owned by the caller, to be released with OnvifImagingSettingsFree. Any
// failure returns nullptr, with the reason available from OnvifLastError.
PalisadeImagingSettings* OnvifGetImagingSettings(const char* service_address,
                                                 const char* source_token, const char* user,
                                                 const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) {
        failure(PALISADE_FAILED, "unusable service address");
        return nullptr;
    }
    std::string answer;
    ImagingValues values;
    if (call(services.urls.imaging, "imaging", user, password, services.clock,
             "<timg:GetImagingSettings><timg:VideoSourceToken>" + XmlEscape(str(source_token)) +
                 "</timg:VideoSourceToken></timg:GetImagingSettings>",
             "GetImagingSettingsResponse", &answer) < 0) {
        return nullptr;
    }
    if (!ReadImagingSettings(answer, &values)) {
        failure(PALISADE_FAILED, "unusable imaging settings");
        return nullptr;
    }
    // calloc leaves every pointer member null, so members missing from the answer read as not
    // given and can all be passed to free.
    auto* settings =
        static_cast<PalisadeImagingSettings*>(std::calloc(1, sizeof(PalisadeImagingSettings)));
    if (settings == nullptr) {
        failure(PALISADE_FAILED, "out of memory");
        return nullptr;
    }
    if (values.backlight_mode) {
        // A sub-record exists only when the answer gave its mode. If the allocation fails, the
        // member stays null and the remaining settings are still filled.
        settings->backlight_compensation =
            static_cast<PalisadeModeLevel*>(std::calloc(1, sizeof(PalisadeModeLevel)));
        if (settings->backlight_compensation != nullptr) {
            settings->backlight_compensation->mode = *values.backlight_mode;
            settings->backlight_compensation->level = newFloat(values.backlight_level);
        }
    }
    settings->brightness = newFloat(values.brightness);
    settings->color_saturation = newFloat(values.color_saturation);
    settings->contrast = newFloat(values.contrast);
    if (values.exposure_mode) {
        auto* exposure = static_cast<PalisadeExposure*>(std::calloc(1, sizeof(PalisadeExposure)));
        if (exposure != nullptr) {
            exposure->mode = *values.exposure_mode;
            // Entry i of values.exposure goes to slots[i], in the order listed here.
            float** slots[7] = {&exposure->min_exposure_time,
                                &exposure->max_exposure_time,
                                &exposure->gain,
                                &exposure->iris,
                                &exposure->min_gain,
                                &exposure->max_gain,
                                &exposure->exposure_time};
            for (int i = 0; i < 7; ++i) *slots[i] = newFloat(values.exposure[i]);
        }
        // Assigned even when the allocation failed, in which case the member is nullptr.
        settings->exposure = exposure;
    }
    if (values.focus_mode) {
        auto* focus = static_cast<PalisadeFocus*>(std::calloc(1, sizeof(PalisadeFocus)));
        if (focus != nullptr) {
            focus->auto_focus_mode = *values.focus_mode;
            focus->default_speed = newFloat(values.focus[0]);
            focus->near_limit = newFloat(values.focus[1]);
            focus->far_limit = newFloat(values.focus[2]);
        }
        settings->focus = focus;
    }
    if (values.ir_cut_filter) {
        settings->ir_cut_filter = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
        if (settings->ir_cut_filter != nullptr) *settings->ir_cut_filter = *values.ir_cut_filter;
    }
    settings->sharpness = newFloat(values.sharpness);
    if (values.wdr_mode) {
        settings->wide_dynamic_range =
            static_cast<PalisadeModeLevel*>(std::calloc(1, sizeof(PalisadeModeLevel)));
        if (settings->wide_dynamic_range != nullptr) {
            settings->wide_dynamic_range->mode = *values.wdr_mode;
            settings->wide_dynamic_range->level = newFloat(values.wdr_level);
        }
    }
    if (values.white_balance_mode) {
        auto* balance =
            static_cast<PalisadeWhiteBalance*>(std::calloc(1, sizeof(PalisadeWhiteBalance)));
        if (balance != nullptr) {
            balance->mode = *values.white_balance_mode;
            balance->cr_gain = newFloat(values.cr_gain);
            balance->cb_gain = newFloat(values.cb_gain);
        }
        settings->white_balance = balance;
    }
    return settings;
}

// Frees every pointer member of the record, including hue, gamma, gain and color_enable, which
// OnvifGetImagingSettings leaves null; free does nothing with a null pointer.
void OnvifImagingSettingsFree(PalisadeImagingSettings* settings) {
    if (settings == nullptr) return;
    if (settings->backlight_compensation != nullptr) {
        std::free(settings->backlight_compensation->level);
        std::free(settings->backlight_compensation);
    }
    std::free(settings->brightness);
    std::free(settings->color_saturation);
    std::free(settings->contrast);
    std::free(settings->hue);
    if (PalisadeExposure* exposure = settings->exposure) {
        std::free(exposure->min_exposure_time);
        std::free(exposure->max_exposure_time);
        std::free(exposure->gain);
        std::free(exposure->iris);
        std::free(exposure->min_gain);
        std::free(exposure->max_gain);
        std::free(exposure->exposure_time);
        std::free(exposure);
    }
    if (PalisadeFocus* focus = settings->focus) {
        std::free(focus->default_speed);
        std::free(focus->near_limit);
        std::free(focus->far_limit);
        std::free(focus);
    }
    std::free(settings->ir_cut_filter);
    std::free(settings->sharpness);
    std::free(settings->gamma);
    if (settings->wide_dynamic_range != nullptr) {
        std::free(settings->wide_dynamic_range->level);
        std::free(settings->wide_dynamic_range);
    }
    if (settings->white_balance != nullptr) {
        std::free(settings->white_balance->cr_gain);
        std::free(settings->white_balance->cb_gain);
        std::free(settings->white_balance);
    }
    std::free(settings->gain);
    std::free(settings->color_enable);
    std::free(settings);
}

int OnvifGetVideoEncoderConfiguration(const char* service_address, const char* encoder_token,
                                      const char* user, const char* password,
                                      PalisadeVideoEncoderConfiguration* configuration) {
    Services services;
    if (configuration == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    std::string answer;
    EncoderValues values;
    if (const int result = call(services.urls.media, "media", user, password, services.clock,
                                encoderRequest(encoder_token),
                                "GetVideoEncoderConfigurationResponse", &answer);
        result < 0) {
        return result;
    }
    if (!ReadVideoEncoderConfiguration(answer, &values)) {
        return failure(PALISADE_FAILED, "unusable encoder configuration");
    }
    // Only the numeric fields are copied; the configuration's token is not.
    configuration->frame_rate = values.frame_rate;
    configuration->quality = values.quality;
    configuration->bitrate_limit = values.bitrate_limit;
    configuration->encoding_interval = values.encoding_interval;
    configuration->gov_length = values.gov_length;
    configuration->encoding = values.encoding;
    configuration->width = values.width;
    configuration->height = values.height;
    return success();
}

int OnvifSetVideoEncoderConfiguration(const char* service_address, const char* encoder_token,
                                      const char* user, const char* password,
                                      const PalisadeVideoEncoderConfiguration* configuration) {
    Services services;
    if (configuration == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    // Cameras refuse partial configurations: read the whole one and change the given values.
    std::string answer;
    if (const int result = call(services.urls.media, "media", user, password, services.clock,
                                encoderRequest(encoder_token),
                                "GetVideoEncoderConfigurationResponse", &answer);
        result < 0) {
        return result;
    }
    // SetEncoderBody keeps the camera's values for the fields not given. An answer without a
    // usable configuration yields an empty body, which call() reports as unusable arguments.
    return call(services.urls.media, "media", user, password, services.clock,
                SetEncoderBody(answer, *configuration), "SetVideoEncoderConfigurationResponse");
}

int OnvifGetVideoEncoderConfigurationOptions(const char* service_address, const char* profile_token,
                                             const char* encoder_token, const char* user,
                                             const char* password,
                                             PalisadeVideoEncoderOptions* options) {
    Services services;
    if (options == nullptr || !parseServices(service_address, &services)) {
        return failure(PALISADE_FAILED, "unusable arguments");
    }
    // Each token is added only when it is non-empty; with neither token, the request names no
    // configuration or profile.
    std::string body = "<trt:GetVideoEncoderConfigurationOptions>";
    if (encoder_token != nullptr && *encoder_token != '\0') {
        body += "<trt:ConfigurationToken>" + XmlEscape(encoder_token) + "</trt:ConfigurationToken>";
    }
    if (profile_token != nullptr && *profile_token != '\0') {
        body += "<trt:ProfileToken>" + XmlEscape(profile_token) + "</trt:ProfileToken>";
    }
    body += "</trt:GetVideoEncoderConfigurationOptions>";
    std::string answer;
    EncoderOptionValues values;
    if (const int result = call(services.urls.media, "media", user, password, services.clock,
                                body, "GetVideoEncoderConfigurationOptionsResponse", &answer);
        result < 0) {
        return result;
    }
    if (!ReadVideoEncoderOptions(answer, &values)) {
        return failure(PALISADE_FAILED, "unusable encoder options");
    }
    // The output members are pointers, and a null one is skipped, so the caller chooses which
    // options to receive by supplying them.
    setRange(options->quality_range, values.quality);
    if (PalisadeVideoOptions* jpeg = options->jpeg) {
        setResolutions(&jpeg->resolutions_count, jpeg->resolutions, values.jpeg.resolutions);
        setRange(jpeg->frame_rate_range, values.jpeg.frame_rate);
        setRange(jpeg->encoding_interval_range, values.jpeg.encoding_interval);
    }
    if (PalisadeH264Options* h264 = options->h264) {
        setResolutions(&h264->resolutions_count, h264->resolutions, values.h264.resolutions);
        setRange(h264->gov_length_range, values.h264.gov_length);
        setRange(h264->frame_rate_range, values.h264.frame_rate);
        setRange(h264->encoding_interval_range, values.h264.encoding_interval);
        setRange(h264->bitrate_range, values.h264.bitrate);
    }
    return success();
}

// Returns -1 for any null argument and otherwise Detect's result unchanged; neither path sets the
// thread's error.
int OnvifDectedIPC(const char* local_ip, char* buffer, int* count) {
    if (local_ip == nullptr || buffer == nullptr || count == nullptr) return -1;
    return Detect(local_ip, buffer, count);
}

}  // extern "C"
