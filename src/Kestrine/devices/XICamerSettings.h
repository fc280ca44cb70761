/*
 * Declares the camera-control enums and XICamerSettings, the interface that network and USB camera
 * classes implement. PTZ moves, presets, focus, imaging settings and video encoder configuration
 * are all reached through its virtual functions. Move, preset and focus calls return nothing. The
 * imaging and encoder functions are pure and must be provided by every concrete class, while the
 * rest fall back to defaults that succeed or do nothing.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/CameraRecords.h"

// The axis an absolute move acts on; PTZAbsoluteMove takes it with a 32-bit value.
enum XPTZAbsoluteMoveAction : int32_t {
    XPTZ_ABSOLUTE_PAN = 0,
    XPTZ_ABSOLUTE_TILT = 1,
    XPTZ_ABSOLUTE_ZOOM = 2,
    XPTZ_ABSOLUTE_EXPOSURE = 3,
    XPTZ_ABSOLUTE_IRIS = 4,
    XPTZ_ABSOLUTE_FOCUS = 5,
};

enum XPTZRelativeMoveAction : int32_t {
    XPTZ_RELATIVE_PAN = 0,
    XPTZ_RELATIVE_TILT = 1,
    XPTZ_RELATIVE_ZOOM = 2,
    XPTZ_RELATIVE_EXPOSURE = 3,
    XPTZ_RELATIVE_IRIS = 4,
    XPTZ_RELATIVE_FOCUS = 5,
};

// The next three are handed to Palisade unchanged; their values are Palisade's
// (src/Palisade/Palisade.h).
enum XPTZContinuousMoveAction : int32_t {
    XPTZ_MOVE_UP = 0,
    XPTZ_MOVE_DOWN = 1,
    XPTZ_MOVE_LEFT = 2,
    XPTZ_MOVE_RIGHT = 3,
    XPTZ_MOVE_UP_LEFT = 4,
    XPTZ_MOVE_UP_RIGHT = 5,
    XPTZ_MOVE_DOWN_LEFT = 6,
    XPTZ_MOVE_DOWN_RIGHT = 7,
    XPTZ_ZOOM_IN = 8,
    XPTZ_ZOOM_OUT = 9,
};

// Paired with a preset number in PTZPresetOperation.
enum XPTZPreset : int32_t {
    XPTZ_PRESET_GOTO = 0,
    XPTZ_PRESET_SET = 1,
    XPTZ_PRESET_REMOVE = 2,
};

enum XImageFocus : int32_t {
    XIMAGE_FOCUS_NEAR = 0,
    XIMAGE_FOCUS_FAR = 1,
};

// The one camera-control vocabulary of network and USB cameras. The slot order is fixed.
class KESTRINE_API XICamerSettings {
public:
    // Both Init overloads default to returning true, so a subclass that leaves one alone still
    // reports success there.
    virtual bool Init(const char* device_path);
    virtual bool Init(const ts_InitInfo& info);
    // Destroy has no default, so every concrete camera class must define it.
    virtual void Destroy() = 0;
    virtual void PTZContinueMove(XPTZContinuousMoveAction action, ts_PTZSpeed speed);
    virtual void PTZAbsoluteMove(XPTZAbsoluteMoveAction action, int32_t value);
    virtual void PTZRelativeMove(XPTZRelativeMoveAction action, int32_t value);
    virtual void PTZContinueMoveStop();
    virtual void PanGotoHomePosition();
    virtual void PTZPresetOperation(XPTZPreset preset, int32_t number);
    virtual void ImageFocus(XImageFocus focus, int32_t value);
    virtual void ImageFocusStop();
    virtual void SetPTZDefalutSettings();
    virtual std::shared_ptr<PTZSettings> GetPTZSettings();
    virtual std::shared_ptr<ts_PTZSettingsOptions> GetPTZSettingsOptions();
    virtual void SetImagingSettings(std::shared_ptr<ImagingSettings> settings) = 0;
    virtual std::shared_ptr<ImagingSettings> GetImagingSettings() = 0;
    virtual void SetVideoEncoderConfiguration(
        std::shared_ptr<ts_VideoEncoderConfiguration> configuration) = 0;
    virtual std::shared_ptr<ts_VideoEncoderConfiguration> GetVideoEncoderConfiguration() = 0;
    virtual std::shared_ptr<VideoEncoderConfigurationOptions>
    GetVideoEncoderConfigurationOptions() = 0;
    // The destructor is virtual, so a camera deleted through a base pointer or a
    // shared_ptr<XICamerSettings> runs its own destructor.
    virtual ~XICamerSettings();
};
