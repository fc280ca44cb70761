#pragma once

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

    // Loaded once per process; a library that cannot be loaded leaves every function null.
    static const PalisadeLibrary& Get();
    // The file to load instead of the default search; effective before the first Get.
    static void SetPath(const char* path);
};
