#pragma once

#include <cstddef>
#include <cstdint>

#include "Kestrine/devices/CameraRecords.h"

// Palisade, looked up by name at run time as the camera classes expect: dlopen of the library
// with RTLD_NOW, then dlsym of each Onvif* function. The library is the file the host named
// (XOnvifProtocol::set_palisade_path) when it did; otherwise its SONAME through the normal
// search, then the same file next to the object holding this code (where it is installed and
// built). A function that cannot be found is null; callers treat that as the call failing.
struct PalisadeProfileSlots {
    char* video_source_token = nullptr;
    void* reserved1 = nullptr;
    char* video_encoder_token = nullptr;
    void* reserved2[4] = {};
    char* profile_token = nullptr;
    void* reserved3 = nullptr;
};
static_assert(sizeof(PalisadeProfileSlots) == 72, "the profile request record is 72 bytes");

// Palisade's records of its extra functions, laid out as Palisade.h declares them.
constexpr size_t kPalisadeTokenSize = 256;
constexpr size_t kPalisadeTextSize = 128;
constexpr size_t kPalisadeUriSize = 1024;

struct PalisadeDeviceInfoRecord {
    char manufacturer[kPalisadeTextSize];
    char model[kPalisadeTextSize];
    char firmware_version[kPalisadeTextSize];
    char serial_number[kPalisadeTextSize];
    char hardware_id[kPalisadeTextSize];
};

struct PalisadeProfileRecord {
    char token[kPalisadeTokenSize];
    char name[kPalisadeTextSize];
    char video_source_token[kPalisadeTokenSize];
    char video_encoder_token[kPalisadeTokenSize];
    int32_t encoding;
    int32_t width;
    int32_t height;
    int32_t has_ptz;
};

struct PalisadePresetRecord {
    char token[kPalisadeTokenSize];
    char name[kPalisadeTokenSize];
};

struct PalisadeFloatRangeRecord {
    int32_t present;
    float min;
    float max;
};

struct PalisadeImagingOptionsRecord {
    PalisadeFloatRangeRecord brightness, color_saturation, contrast, sharpness, exposure_time,
        gain, iris, cr_gain, cb_gain;
};

// Palisade's failure kinds.
constexpr int kPalisadeFailed = -1;
constexpr int kPalisadeNotAuthorised = -2;
constexpr int kPalisadeNotSupported = -3;
constexpr int kPalisadeRefused = -4;
constexpr int kPalisadeUnreachable = -5;
constexpr int kPalisadeTimedOut = -6;
constexpr int kPalisadePresetOtherToken = 1;

struct PalisadeLibrary {
    using GetCapabilities = int (*)(const char*, const char*, const char*, int, char*);
    using GetProfiles = int (*)(const char*, const char*, const char*, PalisadeProfileSlots*);
    using Plain = int (*)(const char*, const char*, const char*, const char*);
    using ContinuousMove = int (*)(const char*, const char*, const char*, const char*, int,
                                   const ts_PTZSpeed*);
    using TwoInts = int (*)(const char*, const char*, const char*, const char*, int, int);
    using SetImaging = int (*)(const char*, const char*, const char*, const char*,
                               const ImagingSettings*);
    using GetImaging = ImagingSettings* (*)(const char*, const char*, const char*, const char*);
    using FreeImaging = void (*)(ImagingSettings*);
    using SetEncoder = int (*)(const char*, const char*, const char*, const char*,
                               const ts_VideoEncoderConfiguration*);
    using GetEncoder = int (*)(const char*, const char*, const char*, const char*,
                               ts_VideoEncoderConfiguration*);
    using GetOptions = int (*)(const char*, const char*, const char*, const char*, const char*,
                               VideoEncoderConfigurationOptions*);
    using Detect = int (*)(const char*, char*, int*);
    using LastError = int (*)(char*, int);
    using SetTimeouts = void (*)(int, int);
    using GetProfileList = int (*)(const char*, const char*, const char*, PalisadeProfileRecord*,
                                   int, int*);
    using GetDeviceInformation = int (*)(const char*, const char*, const char*,
                                         PalisadeDeviceInfoRecord*);
    using GetUri = int (*)(const char*, const char*, const char*, const char*, char*, int);
    using SetPresetNamed = int (*)(const char*, const char*, const char*, const char*,
                                   const char*, const char*, char*);
    using PresetToken = int (*)(const char*, const char*, const char*, const char*, int,
                                const char*);
    using GetPresets = int (*)(const char*, const char*, const char*, const char*,
                               PalisadePresetRecord*, int, int*);
    using GetImagingOptions = int (*)(const char*, const char*, const char*, const char*,
                                      PalisadeImagingOptionsRecord*);

    GetCapabilities OnvifGetCapabilities = nullptr;
    GetProfiles OnvifGetProfiles = nullptr;
    ContinuousMove OnvifPTZContinuousMove = nullptr;
    Plain OnvifPTZStop = nullptr;
    TwoInts OnvifPTZPresetOperation = nullptr;
    Plain OnvifPTZGotoHomePosition = nullptr;
    TwoInts OnvifImageFocusMove = nullptr;
    Plain OnvifImageFocusStop = nullptr;
    SetImaging OnvifSetImagingSettings = nullptr;
    GetImaging OnvifGetImagingSettings = nullptr;
    FreeImaging OnvifImagingSettingsFree = nullptr;
    SetEncoder OnvifSetVideoEncoderConfiguration = nullptr;
    GetEncoder OnvifGetVideoEncoderConfiguration = nullptr;
    GetOptions OnvifGetVideoEncoderConfigurationOptions = nullptr;
    Detect OnvifDectedIPC = nullptr;
    // Beyond the functions the camera classes were built on: absent from an older Palisade.
    LastError OnvifLastError = nullptr;
    SetTimeouts OnvifSetTimeouts = nullptr;
    GetProfileList OnvifGetProfileList = nullptr;
    GetDeviceInformation OnvifGetDeviceInformation = nullptr;
    GetUri OnvifGetStreamUri = nullptr;
    GetUri OnvifGetSnapshotUri = nullptr;
    SetPresetNamed OnvifPTZSetPresetNamed = nullptr;
    PresetToken OnvifPTZPresetToken = nullptr;
    GetPresets OnvifPTZGetPresets = nullptr;
    GetImagingOptions OnvifGetImagingOptions = nullptr;

    // Loaded once per process; a library that cannot be loaded leaves every function null.
    static const PalisadeLibrary& Get();
    // The file to load instead of the default search; effective before the first Get.
    static void SetPath(const char* path);
};
