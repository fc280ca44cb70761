#pragma once

#include <cstdint>

#include "Kestrine/KestrineApi.h"

// The camera records shared by the camera-control implementations. They are also the memory
// layout that Palisade (the ONVIF client library) reads and fills, so field order and widths are
// fixed: an optional value is a pointer to a value of its own, null when absent. Every record
// owns what it points to; copies are deep and moves hand the values over.
//
// The meanings that only the ONVIF path gives (the Exposure and Focus values, the four ONVIF
// values of ts_VideoEncoderConfiguration, the H264 ranges) are documented in
// src/Palisade/Palisade.h.

struct ts_IntRange {
    int32_t Min = 0;
    int32_t Max = 0;
};

struct ts_VideoResolution {
    int32_t Width = 0;
    int32_t Height = 0;
};

// Room of every resolution array of the options records.
constexpr int kVideoResolutionSlots = 20;

struct KESTRINE_API PTZSettings {
    PTZSettings() = default;
    PTZSettings(const PTZSettings& other);
    PTZSettings(PTZSettings&& other) noexcept;
    PTZSettings& operator=(PTZSettings other) noexcept;
    ~PTZSettings();

    int32_t* pan = nullptr;
    int32_t* zoom = nullptr;
    int32_t* tilt = nullptr;
    int32_t* exposure = nullptr;
    int32_t* iris = nullptr;
    int32_t* focus = nullptr;
};

struct ts_PTZSettingsOptions {
    ts_IntRange pan;
    ts_IntRange zoom;
    ts_IntRange tilt;
    ts_IntRange exposure;
    ts_IntRange iris;
    ts_IntRange focus;
};

// A mode of -1 means "not set".
struct KESTRINE_API BacklightCompensation {
    BacklightCompensation() = default;
    BacklightCompensation(const BacklightCompensation& other);
    BacklightCompensation& operator=(const BacklightCompensation& other);
    ~BacklightCompensation();
    void swap(BacklightCompensation& other) noexcept;

    int32_t Mode = -1;
    float* Level = nullptr;
};

struct KESTRINE_API Exposure {
    Exposure() = default;
    Exposure(const Exposure& other);
    Exposure& operator=(const Exposure& other);
    ~Exposure();
    void swap(Exposure& other) noexcept;

    int32_t Mode = -1;
    float* MinExposureTime = nullptr;
    float* MaxExposureTime = nullptr;
    float* Gain = nullptr;
    float* Iris = nullptr;
    float* MinGain = nullptr;
    float* MaxGain = nullptr;
    float* ExposureTime = nullptr;
};

struct KESTRINE_API Focus {
    Focus() = default;
    Focus(const Focus& other);
    Focus& operator=(const Focus& other);
    ~Focus();
    void swap(Focus& other) noexcept;

    int32_t AutoFocusMode = -1;
    float* DefaultSpeed = nullptr;
    float* NearLimit = nullptr;
    float* FarLimit = nullptr;
};

struct KESTRINE_API WideDynamicRange {
    WideDynamicRange() = default;
    WideDynamicRange(const WideDynamicRange& other);
    WideDynamicRange& operator=(const WideDynamicRange& other);
    ~WideDynamicRange();
    void swap(WideDynamicRange& other) noexcept;

    int32_t Mode = -1;
    float* Level = nullptr;
};

struct KESTRINE_API WhiteBalance {
    WhiteBalance() = default;
    WhiteBalance(const WhiteBalance& other);
    WhiteBalance& operator=(const WhiteBalance& other);
    ~WhiteBalance();
    void swap(WhiteBalance& other) noexcept;

    int32_t Mode = -1;
    float* CrGain = nullptr;
    float* CbGain = nullptr;
};

struct KESTRINE_API ImagingSettings {
    ImagingSettings() = default;
    ImagingSettings(const ImagingSettings& other);
    ImagingSettings(ImagingSettings&& other) noexcept;
    ImagingSettings& operator=(ImagingSettings other) noexcept;
    ~ImagingSettings();
    void swap(ImagingSettings& other) noexcept;

    ::BacklightCompensation* BacklightCompensation = nullptr;
    float* Brightness = nullptr;
    float* ColorSaturation = nullptr;
    float* Contrast = nullptr;
    float* Hue = nullptr;
    ::Exposure* Exposure = nullptr;
    ::Focus* Focus = nullptr;
    int32_t* IrCutFilter = nullptr;
    float* Sharpness = nullptr;
    float* Gamma = nullptr;
    ::WideDynamicRange* WideDynamicRange = nullptr;
    ::WhiteBalance* WhiteBalance = nullptr;
    float* Gain = nullptr;
    float* ColorEnable = nullptr;
};

struct ts_VideoEncoderConfiguration {
    int32_t FrameRate = 0;
    int32_t Quality = 0;
    int32_t BitrateLimit = 0;
    int32_t EncodingInterval = 0;
    int32_t GovLength = 0;
    int32_t Encoding = 0;  // 0 JPEG/MJPG, 4 YUY2; others are Palisade's
    int32_t Width = 0;
    int32_t Height = 0;
};

// Options of the first shape (JPEG, YUY2).
struct KESTRINE_API VideoOptions {
    VideoOptions() = default;
    VideoOptions(const VideoOptions& other);
    VideoOptions& operator=(const VideoOptions& other);
    ~VideoOptions();
    void swap(VideoOptions& other) noexcept;

    int32_t ResolutionsCount = 0;
    ts_VideoResolution* Resolutions = nullptr;  // kVideoResolutionSlots entries when present
    ts_IntRange* FrameRateRange = nullptr;
    ts_IntRange* EncodingIntervalRange = nullptr;
};

// Options of the second shape (H264).
struct KESTRINE_API H264Options {
    H264Options() = default;
    H264Options(const H264Options& other);
    H264Options& operator=(const H264Options& other);
    ~H264Options();
    void swap(H264Options& other) noexcept;

    int32_t ResolutionsCount = 0;
    ts_VideoResolution* Resolutions = nullptr;  // kVideoResolutionSlots entries when present
    ts_IntRange* GovLengthRange = nullptr;
    ts_IntRange* FrameRateRange = nullptr;
    ts_IntRange* EncodingIntervalRange = nullptr;
    ts_IntRange* BitrateRange = nullptr;
};

struct KESTRINE_API VideoEncoderConfigurationOptions {
    VideoEncoderConfigurationOptions() = default;
    VideoEncoderConfigurationOptions(const VideoEncoderConfigurationOptions& other);
    VideoEncoderConfigurationOptions(VideoEncoderConfigurationOptions&& other) noexcept;
    VideoEncoderConfigurationOptions& operator=(VideoEncoderConfigurationOptions other) noexcept;
    ~VideoEncoderConfigurationOptions();

    ts_IntRange* QualityRange = nullptr;
    VideoOptions* JPEG = nullptr;
    H264Options* H264 = nullptr;
    VideoOptions* YUY2 = nullptr;
};

// Handed to Palisade by address; see src/Palisade/Palisade.h for its meaning.
struct ts_PTZSpeed {
    float PanTilt = 0.0f;
    float Zoom = 0.0f;
};

struct ts_InitInfo {
    char address[168] = {};
    char user[128] = {};
    char password[128] = {};
};

// The layout Palisade relies on.
static_assert(sizeof(void*) == 8, "the camera records assume 8-byte pointers");
static_assert(sizeof(ts_PTZSpeed) == 8, "ts_PTZSpeed is 8 bytes");
static_assert(sizeof(PTZSettings) == 48, "PTZSettings layout");
static_assert(sizeof(ts_PTZSettingsOptions) == 48, "ts_PTZSettingsOptions layout");
static_assert(sizeof(ImagingSettings) == 112, "ImagingSettings layout");
static_assert(sizeof(Exposure) == 64, "Exposure layout");
static_assert(sizeof(Focus) == 32, "Focus layout");
static_assert(sizeof(WhiteBalance) == 24, "WhiteBalance layout");
static_assert(sizeof(ts_VideoEncoderConfiguration) == 32, "ts_VideoEncoderConfiguration layout");
static_assert(sizeof(VideoOptions) == 32, "VideoOptions layout");
static_assert(sizeof(H264Options) == 48, "H264Options layout");
static_assert(sizeof(VideoEncoderConfigurationOptions) == 32, "options layout");

// Creates the records the way the library hands them out: options with room for every
// resolution and all their ranges.
KESTRINE_API VideoOptions* NewVideoOptions();
KESTRINE_API H264Options* NewH264Options();
