#pragma once

// Palisade: the ONVIF client under the camera classes. A C interface with fixed records, so that
// a host can look the functions up by name at run time (dlopen/dlsym of libpalisade.so).
//
// Transport: SOAP 1.2 over HTTP (libcurl), every request with a WS-UsernameToken password
// digest whose creation time follows the device's clock (GetSystemDateAndTime is asked first),
// and HTTP digest authentication when the device asks for it. Every request has a time-out.
// A negative int result is a failure of one of the PALISADE_* kinds below, 0 success; the
// reason (the camera's own words when it sent a SOAP fault) is OnvifLastError's, per thread.
// Connections and HTTP digest challenges are kept per device and user and reused, so a request
// to a device that challenged once costs one round trip. Palisade never allocates or frees memory that
// the caller owns: it writes only into the records, values and buffers it is given, and leaves
// absent (null) values absent.
//
// Device address (the `address` of OnvifGetCapabilities): a device service URL
// ("http://192.0.2.10/onvif/device_service") or a host with an optional port ("192.0.2.10:8080"),
// which stands for http://HOST/onvif/device_service.
//
// Service address: the text that OnvifGetCapabilities writes into its 1024-byte buffer and that
// the other functions take back. Blank-separated key=value fields: device=, media=, ptz=,
// imaging= (service URLs) and clock= (device clock minus local clock, in seconds).
//
// Values that the camera records leave to Palisade:
// - XPTZContinuousMoveAction: 0 up, 1 down, 2 left, 3 right, 4 up-left, 5 up-right,
//   6 down-left, 7 down-right, 8 zoom in (tele), 9 zoom out (wide).
// - ts_PTZSpeed: two floats, PanTilt then Zoom, each the speed in 0..1 of the generic velocity
//   space (0 or outside the range: 0.5).
// - XPTZPreset: 0 go to, 1 set, 2 remove. The preset number N is the preset token "N" (set
//   names it "N" too). A camera that refuses a token it does not know yet gets a new preset
//   named "N" and chooses its token itself: set then returns PALISADE_PRESET_OTHER_TOKEN when
//   that token is not "N" (OnvifPTZSetPresetNamed tells which it is).
// - XImageFocus: 0 near, 1 far: a continuous focus move at speed value/100 (1..100; 0 or
//   outside: 50). OnvifImageFocusStop ends it.
// - Exposure values, in order: MinExposureTime, MaxExposureTime, Gain, Iris, MinGain, MaxGain,
//   ExposureTime (ONVIF units: microseconds, dB). Modes: Exposure 0 AUTO 1 MANUAL; Focus 0 AUTO
//   1 MANUAL; WhiteBalance 0 AUTO 1 MANUAL; BacklightCompensation and WideDynamicRange 0 OFF
//   1 ON. Focus values: DefaultSpeed, NearLimit, FarLimit. IrCutFilter (int32): 0 ON, 1 OFF,
//   2 AUTO. Hue, Gamma, Gain and ColorEnable have no ONVIF counterpart and are ignored.
// - ts_VideoEncoderConfiguration: FrameRate (FrameRateLimit), Quality, BitrateLimit (kbit/s),
//   EncodingInterval, GovLength, Encoding (0 JPEG, 1 MPEG4, 2 H264), Width, Height. For
//   OnvifSetVideoEncoderConfiguration a value of 0 (Encoding: below 0) keeps the camera's.
// - H264 options ranges, in order: GovLengthRange, FrameRateRange, EncodingIntervalRange,
//   BitrateRange. First-shape options: FrameRateRange, EncodingIntervalRange.
//
// Discovery: OnvifDectedIPC probes with WS-Discovery from the adapter address it is given
// (multicast to 239.255.255.250:3702 through that adapter only, TTL 1, three times a quarter of
// a second apart), collects the unicast answers for 1.5 s and writes one line per device into
// 64 slots of 1024 bytes:
//   "<device IPv4> xaddrs=<XAddrs> endpoint=<EndpointReference address> scopes=<Scopes>"
// (control characters blanked, cut to fit its slot, zero-terminated). A device is listed once
// however often it answers: answers are told apart by endpoint address and sender, since some
// cameras share one endpoint address across units.

#include <stdint.h>

#if defined(PALISADE_BUILDING)
#define PALISADE_API __attribute__((visibility("default")))
#else
#define PALISADE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PALISADE_SERVICE_ADDRESS_SIZE 1024
#define PALISADE_TOKEN_SIZE 256
#define PALISADE_DETECT_SLOTS 64
#define PALISADE_DETECT_SLOT_SIZE 1024
#define PALISADE_RESOLUTION_SLOTS 20

#define PALISADE_TEXT_SIZE 128
#define PALISADE_URI_SIZE 1024

// Failure kinds: every negative result is one of these.
#define PALISADE_FAILED -1          // unusable arguments or answer
#define PALISADE_NOT_AUTHORISED -2  // HTTP 401 or a WS-Security fault
#define PALISADE_NOT_SUPPORTED -3   // no such service, or an action the camera does not offer
#define PALISADE_REFUSED -4         // any other SOAP fault or HTTP error
#define PALISADE_UNREACHABLE -5     // no connection, or it broke before an answer
#define PALISADE_TIMED_OUT -6       // no answer within the request time-out
// Not a failure: the preset was stored, under a token the camera chose.
#define PALISADE_PRESET_OTHER_TOKEN 1

// Capability categories of OnvifGetCapabilities.
#define PALISADE_CATEGORY_MEDIA 4
#define PALISADE_CATEGORY_PTZ 6

// The token buffers (PALISADE_TOKEN_SIZE bytes each) that OnvifGetProfiles fills; null slots are
// not wanted. The reserved slots stay null.
typedef struct PalisadeProfileRequest {
    char* video_source_token;
    void* reserved1;
    char* video_encoder_token;
    void* reserved2[4];
    char* profile_token;
    void* reserved3;
} PalisadeProfileRequest;

typedef struct PalisadeIntRange {
    int32_t min;
    int32_t max;
} PalisadeIntRange;

typedef struct PalisadeSpeed {
    float pan_tilt;
    float zoom;
} PalisadeSpeed;

typedef struct PalisadeModeLevel {
    int32_t mode;
    float* level;
} PalisadeModeLevel;

typedef struct PalisadeExposure {
    int32_t mode;
    float* min_exposure_time;
    float* max_exposure_time;
    float* gain;
    float* iris;
    float* min_gain;
    float* max_gain;
    float* exposure_time;
} PalisadeExposure;

typedef struct PalisadeFocus {
    int32_t auto_focus_mode;
    float* default_speed;
    float* near_limit;
    float* far_limit;
} PalisadeFocus;

typedef struct PalisadeWhiteBalance {
    int32_t mode;
    float* cr_gain;
    float* cb_gain;
} PalisadeWhiteBalance;

// The ImagingSettings layout of the camera records.
typedef struct PalisadeImagingSettings {
    PalisadeModeLevel* backlight_compensation;
    float* brightness;
    float* color_saturation;
    float* contrast;
    float* hue;
    PalisadeExposure* exposure;
    PalisadeFocus* focus;
    int32_t* ir_cut_filter;
    float* sharpness;
    float* gamma;
    PalisadeModeLevel* wide_dynamic_range;
    PalisadeWhiteBalance* white_balance;
    float* gain;
    float* color_enable;
} PalisadeImagingSettings;

typedef struct PalisadeVideoEncoderConfiguration {
    int32_t frame_rate;
    int32_t quality;
    int32_t bitrate_limit;
    int32_t encoding_interval;
    int32_t gov_length;
    int32_t encoding;
    int32_t width;
    int32_t height;
} PalisadeVideoEncoderConfiguration;

typedef struct PalisadeResolution {
    int32_t width;
    int32_t height;
} PalisadeResolution;

typedef struct PalisadeVideoOptions {
    int32_t resolutions_count;
    PalisadeResolution* resolutions;  // PALISADE_RESOLUTION_SLOTS entries
    PalisadeIntRange* frame_rate_range;
    PalisadeIntRange* encoding_interval_range;
} PalisadeVideoOptions;

typedef struct PalisadeH264Options {
    int32_t resolutions_count;
    PalisadeResolution* resolutions;  // PALISADE_RESOLUTION_SLOTS entries
    PalisadeIntRange* gov_length_range;
    PalisadeIntRange* frame_rate_range;
    PalisadeIntRange* encoding_interval_range;
    PalisadeIntRange* bitrate_range;
} PalisadeH264Options;

typedef struct PalisadeVideoEncoderOptions {
    PalisadeIntRange* quality_range;
    PalisadeVideoOptions* jpeg;
    PalisadeH264Options* h264;
    PalisadeVideoOptions* yuy2;  // never filled: ONVIF has no YUY2
} PalisadeVideoEncoderOptions;

typedef struct PalisadeDeviceInformation {
    char manufacturer[PALISADE_TEXT_SIZE];
    char model[PALISADE_TEXT_SIZE];
    char firmware_version[PALISADE_TEXT_SIZE];
    char serial_number[PALISADE_TEXT_SIZE];
    char hardware_id[PALISADE_TEXT_SIZE];
} PalisadeDeviceInformation;

typedef struct PalisadeProfileInfo {
    char token[PALISADE_TOKEN_SIZE];
    char name[PALISADE_TEXT_SIZE];
    char video_source_token[PALISADE_TOKEN_SIZE];
    char video_encoder_token[PALISADE_TOKEN_SIZE];
    int32_t encoding;  // of its encoder: 0 JPEG, 1 MPEG4, 2 H264, -1 none or unknown
    int32_t width;
    int32_t height;
    int32_t has_ptz;
} PalisadeProfileInfo;

typedef struct PalisadePreset {
    char token[PALISADE_TOKEN_SIZE];
    char name[PALISADE_TOKEN_SIZE];
} PalisadePreset;

typedef struct PalisadeFloatRange {
    int32_t present;
    float min;
    float max;
} PalisadeFloatRange;

// What a video source's imaging settings accept (GetOptions); ranges the camera did not give
// are not present.
typedef struct PalisadeImagingOptions {
    PalisadeFloatRange brightness;
    PalisadeFloatRange color_saturation;
    PalisadeFloatRange contrast;
    PalisadeFloatRange sharpness;
    PalisadeFloatRange exposure_time;
    PalisadeFloatRange gain;
    PalisadeFloatRange iris;
    PalisadeFloatRange cr_gain;
    PalisadeFloatRange cb_gain;
} PalisadeImagingOptions;

// The kind of the calling thread's latest failure (0 after a success) and its reason, copied
// zero-terminated into `reason` (`size` bytes; may be null).
PALISADE_API int OnvifLastError(char* reason, int size);
// Per-request limits for every later exchange, process-wide: connecting, and the whole request
// (default 3000 and 8000 ms). A value below 1 keeps the present one.
PALISADE_API void OnvifSetTimeouts(int connect_ms, int request_ms);

// Finds the service addresses (category 6: PTZ, 4: media; the category's service must exist)
// and the device's clock offset; writes the service address text into `service_address`
// (PALISADE_SERVICE_ADDRESS_SIZE bytes).
PALISADE_API int OnvifGetCapabilities(const char* address, const char* user, const char* password,
                                      int category, char* service_address);
// Fills the wanted tokens from the first profile (for a profile token: the first profile with a
// PTZ configuration when there is one).
PALISADE_API int OnvifGetProfiles(const char* service_address, const char* user,
                                  const char* password, PalisadeProfileRequest* request);
// Every profile, up to `capacity`, in the camera's order; *count is how many were filled.
PALISADE_API int OnvifGetProfileList(const char* service_address, const char* user,
                                     const char* password, PalisadeProfileInfo* profiles,
                                     int capacity, int* count);
PALISADE_API int OnvifGetDeviceInformation(const char* service_address, const char* user,
                                           const char* password,
                                           PalisadeDeviceInformation* information);
// The RTSP (RTP unicast) stream URI and the JPEG snapshot URI of a profile, into `uri`.
PALISADE_API int OnvifGetStreamUri(const char* service_address, const char* profile_token,
                                   const char* user, const char* password, char* uri, int size);
PALISADE_API int OnvifGetSnapshotUri(const char* service_address, const char* profile_token,
                                     const char* user, const char* password, char* uri, int size);
PALISADE_API int OnvifPTZContinuousMove(const char* service_address, const char* profile_token,
                                        const char* user, const char* password, int action,
                                        const PalisadeSpeed* speed);
PALISADE_API int OnvifPTZStop(const char* service_address, const char* profile_token,
                              const char* user, const char* password);
PALISADE_API int OnvifPTZPresetOperation(const char* service_address, const char* profile_token,
                                         const char* user, const char* password, int operation,
                                         int number);
// Stores the present position as a preset named `name`: over the preset `token` when given, a
// new one when the camera refuses that token or none is given. The token the camera stored it
// under goes to `stored_token` (PALISADE_TOKEN_SIZE bytes); PALISADE_PRESET_OTHER_TOKEN when it
// is not `token`.
PALISADE_API int OnvifPTZSetPresetNamed(const char* service_address, const char* profile_token,
                                        const char* user, const char* password, const char* name,
                                        const char* token, char* stored_token);
// Goes to (operation 0) or removes (2) the preset `token`.
PALISADE_API int OnvifPTZPresetToken(const char* service_address, const char* profile_token,
                                     const char* user, const char* password, int operation,
                                     const char* token);
PALISADE_API int OnvifPTZGetPresets(const char* service_address, const char* profile_token,
                                    const char* user, const char* password,
                                    PalisadePreset* presets, int capacity, int* count);
PALISADE_API int OnvifPTZGotoHomePosition(const char* service_address, const char* profile_token,
                                          const char* user, const char* password);
PALISADE_API int OnvifImageFocusMove(const char* service_address, const char* source_token,
                                     const char* user, const char* password, int focus, int value);
PALISADE_API int OnvifImageFocusStop(const char* service_address, const char* source_token,
                                     const char* user, const char* password);
// Sends the present values only (the camera keeps the others).
PALISADE_API int OnvifSetImagingSettings(const char* service_address, const char* source_token,
                                         const char* user, const char* password,
                                         const PalisadeImagingSettings* settings);
PALISADE_API int OnvifGetImagingOptions(const char* service_address, const char* source_token,
                                        const char* user, const char* password,
                                        PalisadeImagingOptions* options);
// A record to hand back with OnvifImagingSettingsFree, or null.
PALISADE_API PalisadeImagingSettings* OnvifGetImagingSettings(const char* service_address,
                                                              const char* source_token,
                                                              const char* user,
                                                              const char* password);
PALISADE_API void OnvifImagingSettingsFree(PalisadeImagingSettings* settings);
// Reads the camera's configuration and changes only the given values.
PALISADE_API int OnvifSetVideoEncoderConfiguration(
    const char* service_address, const char* encoder_token, const char* user, const char* password,
    const PalisadeVideoEncoderConfiguration* configuration);
PALISADE_API int OnvifGetVideoEncoderConfiguration(
    const char* service_address, const char* encoder_token, const char* user, const char* password,
    PalisadeVideoEncoderConfiguration* configuration);
PALISADE_API int OnvifGetVideoEncoderConfigurationOptions(const char* service_address,
                                                          const char* profile_token,
                                                          const char* encoder_token,
                                                          const char* user, const char* password,
                                                          PalisadeVideoEncoderOptions* options);
// Probes from the adapter `local_ip`; fills up to PALISADE_DETECT_SLOTS slots of `buffer` and
// sets *count. 0, or -1 when the probe could not be sent.
PALISADE_API int OnvifDectedIPC(const char* local_ip, char* buffer, int* count);

#ifdef __cplusplus
}
#endif
