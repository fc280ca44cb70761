#include "Palisade.h"

#include <cstdlib>
#include <cstring>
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
    ServiceAddresses urls;
    int64_t clock = 0;
};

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

// One authenticated request; true when the answer is `expected` and no fault.
bool call(const std::string& url, const char* user, const char* password, int64_t clock,
          const std::string& body, const char* expected, std::string* answer = nullptr) {
    if (url.empty() || body.empty()) return false;
    const std::string envelope = Envelope(SecurityHeader(str(user), str(password), clock), body);
    HttpAnswer reply;
    if (!SoapPost(url, envelope, str(user), str(password), &reply)) return false;
    if (reply.status != 200 || !IsResponse(reply.body, expected)) return false;
    if (answer != nullptr) *answer = std::move(reply.body);
    return true;
}

bool copyToken(const std::string& token, char* buffer) {
    if (buffer == nullptr) return true;
    if (token.empty() || token.size() >= PALISADE_TOKEN_SIZE) return false;
    std::memcpy(buffer, token.c_str(), token.size() + 1);
    return true;
}

float* newFloat(const std::optional<float>& value) {
    if (!value) return nullptr;
    auto* copy = static_cast<float*>(std::malloc(sizeof(float)));
    if (copy != nullptr) *copy = *value;
    return copy;
}

void setRange(PalisadeIntRange* range, const std::optional<Range>& value) {
    if (range == nullptr || !value) return;
    range->min = value->min;
    range->max = value->max;
}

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

int OnvifGetCapabilities(const char* address, const char* user, const char* password, int category,
                         char* service_address) {
    if (service_address == nullptr) return -1;
    const std::string device = deviceUrl(str(address));
    if (device.empty()) return -1;

    Services services;
    // The clock first: digests are checked against the device's time.
    HttpAnswer reply;
    int64_t device_time = 0;
    if (SoapPost(device, Envelope("", "<tds:GetSystemDateAndTime/>"), "", "", &reply) &&
        reply.status == 200 && ReadSystemDateAndTime(reply.body, &device_time)) {
        services.clock = device_time - static_cast<int64_t>(std::time(nullptr));
    }
    std::string answer;
    if (call(device, user, password, services.clock,
             "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>",
             "GetCapabilitiesResponse", &answer)) {
        ReadCapabilities(answer, &services.urls);
    }
    if (services.urls.media.empty() || services.urls.ptz.empty() || services.urls.imaging.empty()) {
        if (call(device, user, password, services.clock,
                 "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
                 "</tds:GetServices>",
                 "GetServicesResponse", &answer)) {
            ServiceAddresses listed;
            ReadServices(answer, &listed);
            if (services.urls.media.empty()) services.urls.media = listed.media;
            if (services.urls.ptz.empty()) services.urls.ptz = listed.ptz;
            if (services.urls.imaging.empty()) services.urls.imaging = listed.imaging;
        }
    }
    if (services.urls.media.empty()) return -1;
    if (category == PALISADE_CATEGORY_PTZ && services.urls.ptz.empty()) return -1;

    std::string text = "device=" + device + " media=" + services.urls.media;
    if (!services.urls.ptz.empty()) text += " ptz=" + services.urls.ptz;
    if (!services.urls.imaging.empty()) text += " imaging=" + services.urls.imaging;
    text += " clock=" + std::to_string(services.clock);
    if (text.size() >= PALISADE_SERVICE_ADDRESS_SIZE) return -1;
    std::memcpy(service_address, text.c_str(), text.size() + 1);
    return 0;
}

int OnvifGetProfiles(const char* service_address, const char* user, const char* password,
                     PalisadeProfileRequest* request) {
    Services services;
    if (request == nullptr || !parseServices(service_address, &services)) return -1;
    std::string answer;
    if (!call(services.urls.media, user, password, services.clock, "<trt:GetProfiles/>",
              "GetProfilesResponse", &answer)) {
        return -1;
    }
    std::vector<Profile> profiles;
    if (!ReadProfiles(answer, &profiles)) return -1;
    const Profile& first = profiles.front();
    const Profile* with_ptz = &first;
    for (const Profile& profile : profiles) {
        if (profile.has_ptz) {
            with_ptz = &profile;
            break;
        }
    }
    return copyToken(first.video_source_token, request->video_source_token) &&
                   copyToken(first.video_encoder_token, request->video_encoder_token) &&
                   copyToken(with_ptz->token, request->profile_token)
               ? 0
               : -1;
}

int OnvifPTZContinuousMove(const char* service_address, const char* profile_token, const char* user,
                           const char* password, int action, const PalisadeSpeed* speed) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    return call(services.urls.ptz, user, password, services.clock,
                ContinuousMoveBody(str(profile_token), action, speed), "ContinuousMoveResponse")
               ? 0
               : -1;
}

int OnvifPTZStop(const char* service_address, const char* profile_token, const char* user,
                 const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    return call(services.urls.ptz, user, password, services.clock, StopBody(str(profile_token)),
                "StopResponse")
               ? 0
               : -1;
}

int OnvifPTZPresetOperation(const char* service_address, const char* profile_token,
                            const char* user, const char* password, int operation, int number) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    static const char* const expected[3] = {"GotoPresetResponse", "SetPresetResponse",
                                            "RemovePresetResponse"};
    if (operation < 0 || operation > 2) return -1;
    const std::string profile = str(profile_token);
    if (call(services.urls.ptz, user, password, services.clock,
             PresetBody(profile, operation, number), expected[operation])) {
        return 0;
    }
    // Cameras that refuse an unknown token for SetPreset make a new preset instead.
    if (operation == 1 && call(services.urls.ptz, user, password, services.clock,
                               NewPresetBody(profile, number), "SetPresetResponse")) {
        return 0;
    }
    return -1;
}

int OnvifPTZGotoHomePosition(const char* service_address, const char* profile_token,
                             const char* user, const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    return call(services.urls.ptz, user, password, services.clock, GotoHomeBody(str(profile_token)),
                "GotoHomePositionResponse")
               ? 0
               : -1;
}

int OnvifImageFocusMove(const char* service_address, const char* source_token, const char* user,
                        const char* password, int focus, int value) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    return call(services.urls.imaging, user, password, services.clock,
                FocusMoveBody(str(source_token), focus, value), "MoveResponse")
               ? 0
               : -1;
}

int OnvifImageFocusStop(const char* service_address, const char* source_token, const char* user,
                        const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) return -1;
    return call(services.urls.imaging, user, password, services.clock,
                FocusStopBody(str(source_token)), "StopResponse")
               ? 0
               : -1;
}

int OnvifSetImagingSettings(const char* service_address, const char* source_token, const char* user,
                            const char* password, const PalisadeImagingSettings* settings) {
    Services services;
    if (settings == nullptr || !parseServices(service_address, &services)) return -1;
    return call(services.urls.imaging, user, password, services.clock,
                SetImagingBody(str(source_token), *settings), "SetImagingSettingsResponse")
               ? 0
               : -1;
}

PalisadeImagingSettings* OnvifGetImagingSettings(const char* service_address,
                                                 const char* source_token, const char* user,
                                                 const char* password) {
    Services services;
    if (!parseServices(service_address, &services)) return nullptr;
    std::string answer;
    ImagingValues values;
    if (!call(services.urls.imaging, user, password, services.clock,
              "<timg:GetImagingSettings><timg:VideoSourceToken>" + XmlEscape(str(source_token)) +
                  "</timg:VideoSourceToken></timg:GetImagingSettings>",
              "GetImagingSettingsResponse", &answer) ||
        !ReadImagingSettings(answer, &values)) {
        return nullptr;
    }
    auto* settings =
        static_cast<PalisadeImagingSettings*>(std::calloc(1, sizeof(PalisadeImagingSettings)));
    if (settings == nullptr) return nullptr;
    if (values.backlight_mode) {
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
            float** slots[7] = {&exposure->min_exposure_time,
                                &exposure->max_exposure_time,
                                &exposure->gain,
                                &exposure->iris,
                                &exposure->min_gain,
                                &exposure->max_gain,
                                &exposure->exposure_time};
            for (int i = 0; i < 7; ++i) *slots[i] = newFloat(values.exposure[i]);
        }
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
    if (configuration == nullptr || !parseServices(service_address, &services)) return -1;
    std::string answer;
    EncoderValues values;
    if (!call(services.urls.media, user, password, services.clock,
              "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" +
                  XmlEscape(str(encoder_token)) +
                  "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>",
              "GetVideoEncoderConfigurationResponse", &answer) ||
        !ReadVideoEncoderConfiguration(answer, &values)) {
        return -1;
    }
    configuration->frame_rate = values.frame_rate;
    configuration->quality = values.quality;
    configuration->bitrate_limit = values.bitrate_limit;
    configuration->encoding_interval = values.encoding_interval;
    configuration->gov_length = values.gov_length;
    configuration->encoding = values.encoding;
    configuration->width = values.width;
    configuration->height = values.height;
    return 0;
}

int OnvifSetVideoEncoderConfiguration(const char* service_address, const char* encoder_token,
                                      const char* user, const char* password,
                                      const PalisadeVideoEncoderConfiguration* configuration) {
    Services services;
    if (configuration == nullptr || !parseServices(service_address, &services)) return -1;
    // Cameras refuse partial configurations: read the whole one and change the given values.
    std::string answer;
    if (!call(services.urls.media, user, password, services.clock,
              "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" +
                  XmlEscape(str(encoder_token)) +
                  "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>",
              "GetVideoEncoderConfigurationResponse", &answer)) {
        return -1;
    }
    return call(services.urls.media, user, password, services.clock,
                SetEncoderBody(answer, *configuration), "SetVideoEncoderConfigurationResponse")
               ? 0
               : -1;
}

int OnvifGetVideoEncoderConfigurationOptions(const char* service_address, const char* profile_token,
                                             const char* encoder_token, const char* user,
                                             const char* password,
                                             PalisadeVideoEncoderOptions* options) {
    Services services;
    if (options == nullptr || !parseServices(service_address, &services)) return -1;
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
    if (!call(services.urls.media, user, password, services.clock, body,
              "GetVideoEncoderConfigurationOptionsResponse", &answer) ||
        !ReadVideoEncoderOptions(answer, &values)) {
        return -1;
    }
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
    return 0;
}

int OnvifDectedIPC(const char* local_ip, char* buffer, int* count) {
    if (local_ip == nullptr || buffer == nullptr || count == nullptr) return -1;
    return Detect(local_ip, buffer, count);
}

}  // extern "C"
