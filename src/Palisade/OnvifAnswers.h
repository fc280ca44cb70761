#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of the devices' SOAP answers: pure functions from the answer text to plain values.
// Each returns false on anything it cannot use (not XML, a SOAP fault, a missing element).
namespace palisade {

struct ServiceAddresses {
    std::string device;
    std::string media;
    std::string ptz;
    std::string imaging;
};

struct Profile {
    std::string token;
    std::string name;
    std::string video_source_token;
    std::string video_encoder_token;
    int32_t encoding = -1;  // of its encoder configuration; -1 unknown
    int32_t width = 0;
    int32_t height = 0;
    bool has_ptz = false;
};

// A SOAP fault: its code, every subcode from the outermost in, and its reason (control
// characters blanked, at most 200 characters).
struct Fault {
    std::string code;
    std::vector<std::string> subcodes;
    std::string reason;
};

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmware_version;
    std::string serial_number;
    std::string hardware_id;
};

struct Preset {
    std::string token;
    std::string name;
};

struct FloatRange {
    float min = 0;
    float max = 0;
};

// The ranges of imaging values a video source accepts.
struct ImagingRanges {
    std::optional<FloatRange> brightness, color_saturation, contrast, sharpness, exposure_time,
        gain, iris, cr_gain, cb_gain;
};

struct ImagingValues {
    std::optional<int32_t> backlight_mode;
    std::optional<float> backlight_level;
    std::optional<float> brightness;
    std::optional<float> color_saturation;
    std::optional<float> contrast;
    std::optional<int32_t> exposure_mode;  // present when the Exposure element is
    std::optional<float> exposure[7];      // the record's order (Palisade.h)
    std::optional<int32_t> focus_mode;     // present when the Focus element is
    std::optional<float> focus[3];
    std::optional<int32_t> ir_cut_filter;
    std::optional<float> sharpness;
    std::optional<int32_t> wdr_mode;
    std::optional<float> wdr_level;
    std::optional<int32_t> white_balance_mode;  // present when the WhiteBalance element is
    std::optional<float> cr_gain;
    std::optional<float> cb_gain;
};

struct EncoderValues {
    std::string token;
    int32_t encoding = -1;  // Palisade's numbers; -1 unknown
    int32_t width = 0;
    int32_t height = 0;
    int32_t quality = 0;
    int32_t frame_rate = 0;
    int32_t encoding_interval = 0;
    int32_t bitrate_limit = 0;
    int32_t gov_length = 0;
};

struct Range {
    int32_t min = 0;
    int32_t max = 0;
};

struct EncoderOptionValues {
    std::optional<Range> quality;
    struct Codec {
        bool present = false;
        std::vector<std::pair<int32_t, int32_t>> resolutions;
        std::optional<Range> gov_length, frame_rate, encoding_interval, bitrate;
    };
    Codec jpeg;
    Codec h264;
};

struct ProbeMatch {
    std::string endpoint;
    std::string xaddrs;
    std::string scopes;
    std::string types;
};

// The fault reason of a SOAP fault answer, or nullopt when the text is no fault.
std::optional<std::string> FaultReason(std::string_view answer);
// The fault of a SOAP 1.2 (or 1.1) fault answer; false when the text is no fault.
bool ReadFault(std::string_view answer, Fault* fault);
bool ReadDeviceInformation(std::string_view answer, DeviceInformation* information);
// The Uri of a GetStreamUri or GetSnapshotUri answer (printable, without blanks).
bool ReadMediaUri(std::string_view answer, std::string* uri);
bool ReadPresets(std::string_view answer, std::vector<Preset>* presets);
// The token a SetPreset answer names.
bool ReadSetPresetToken(std::string_view answer, std::string* token);
bool ReadImagingOptions(std::string_view answer, ImagingRanges* ranges);
// True when the answer is well-formed SOAP, not a fault, and its body holds `element`.
bool IsResponse(std::string_view answer, std::string_view element);
// Seconds since 1970 of the device's UTC clock.
bool ReadSystemDateAndTime(std::string_view answer, int64_t* utc_seconds);
// Service URLs from GetCapabilities; only http(s) URLs without blanks are taken.
bool ReadCapabilities(std::string_view answer, ServiceAddresses* services);
// The same from GetServices (fills only what it finds).
bool ReadServices(std::string_view answer, ServiceAddresses* services);
bool ReadProfiles(std::string_view answer, std::vector<Profile>* profiles);
bool ReadImagingSettings(std::string_view answer, ImagingValues* values);
// From GetVideoEncoderConfiguration(s)Response: the first configuration.
bool ReadVideoEncoderConfiguration(std::string_view answer, EncoderValues* values);
bool ReadVideoEncoderOptions(std::string_view answer, EncoderOptionValues* values);
bool ReadProbeMatches(std::string_view answer, std::vector<ProbeMatch>* matches);
// The RelatesTo of a WS-Discovery answer (empty when missing).
std::string ReadRelatesTo(std::string_view answer);

// Encoding names to Palisade's numbers and back (-1 / null when unknown).
int32_t EncodingNumber(std::string_view name);
const char* EncodingName(int32_t number);
// True for an http or https URL of printable characters without blanks.
bool IsServiceUrl(std::string_view url);

}  // namespace palisade
