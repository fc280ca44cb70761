/*
 * Implements the camera-settings interface for a USB camera over V4L2 controls, reached through a
 * bound XVideoFilter. Each public operation first calls is_open, which rebinds by the stored path
 * through Init, closing and reopening the node. It then takes mutex_ and reads or writes controls
 * on the filter's descriptor through the platform helpers. Tables map the interface's actions and
 * record fields onto control IDs. Exposure converts between log2 seconds and the driver's 100 µs
 * units, and frame rates between frames per second and intervals in 100 ns units.
 */
#include "Kestrine/devices/XUVCProtocol.h"

#include <linux/videodev2.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "Kestrine/platform/TextCodec.h"
#include "Kestrine/platform/VideoDevices.h"

namespace platform = kestrine::platform;

namespace {

constexpr int kNoControl = 0;
constexpr int64_t kSecond = 10000000;         // in 100 ns units
constexpr int64_t kDefaultInterval = 333333;  // 30 frames per second
constexpr int32_t kAutoExposureManual = 1;    // V4L2_EXPOSURE_MANUAL

// The controls of the move actions pan, tilt, zoom, exposure, iris and focus.
constexpr uint32_t kAbsolute[] = {V4L2_CID_PAN_ABSOLUTE,  V4L2_CID_TILT_ABSOLUTE,
                                  V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_EXPOSURE_ABSOLUTE,
                                  V4L2_CID_IRIS_ABSOLUTE, V4L2_CID_FOCUS_ABSOLUTE};
// The driver has no relative exposure control.
constexpr uint32_t kRelative[] = {V4L2_CID_PAN_RELATIVE,  V4L2_CID_TILT_RELATIVE,
                                  V4L2_CID_ZOOM_RELATIVE, kNoControl,
                                  V4L2_CID_IRIS_RELATIVE, V4L2_CID_FOCUS_RELATIVE};
// Indices into kAbsolute and kRelative for the two actions with extra steps: exposure needs unit
// conversion, and focus needs autofocus switched off first.
constexpr int kExposureAction = 3;
constexpr int kFocusAction = 5;

// Exposure between the interface's log2 seconds and the driver's 100 us units.
int32_t ExposureUnits(int32_t log2_seconds) {
    // Clamped so that 10000 × 2^bounded fits an int32: 16 gives 655,360,000 and -30 rounds to 0.
    // Example: -5 gives 10000 / 32 = 312.5, rounded away from zero to 313 units.
    const int32_t bounded = log2_seconds < -30 ? -30 : log2_seconds > 16 ? 16 : log2_seconds;
    return static_cast<int32_t>(std::lround(std::ldexp(10000.0, bounded)));
}

bool ExposureLog2(int32_t units, int32_t* log2_seconds) {
    // A zero or negative reading has no logarithm, so the caller leaves its field unset. Example:
    // 313 units is 0.0313 s, and log2 of that is about -4.998, rounded to -5.
    if (units <= 0) return false;
    *log2_seconds = static_cast<int32_t>(std::lround(std::log2(units / 10000.0)));
    return true;
}

// A picture setting as an integer, truncated toward zero; false when it has none.
bool Truncated(const float* value, int32_t* out) {
    // Refuses null, NaN, infinities and anything at or beyond ±2^31, so the cast below stays
    // defined. Examples: 2.9 becomes 2 and -2.9 becomes -2.
    if (value == nullptr || !std::isfinite(*value) || *value <= -2147483648.0f ||
        *value >= 2147483648.0f) {
        return false;
    }
    *out = static_cast<int32_t>(*value);
    return true;
}

// The six camera controls of a PTZ record, in the order they are read: pan, tilt, zoom, focus,
// iris, exposure.
template <typename Record, typename Field>
struct PtzField {
    uint32_t id;
    // The member of Record that receives the control's value. One loop can then fill records of
    // different shapes from the same six IDs.
    Field Record::*field;
};

template <typename Record, typename Field>
std::array<PtzField<Record, Field>, 6> PtzFields() {
    return {{{V4L2_CID_PAN_ABSOLUTE, &Record::pan},
             {V4L2_CID_TILT_ABSOLUTE, &Record::tilt},
             {V4L2_CID_ZOOM_ABSOLUTE, &Record::zoom},
             {V4L2_CID_FOCUS_ABSOLUTE, &Record::focus},
             {V4L2_CID_IRIS_ABSOLUTE, &Record::iris},
             {V4L2_CID_EXPOSURE_ABSOLUTE, &Record::exposure}}};
}

// Each record field that gets a value points at its own heap allocation, made fresh on every call.
int32_t* NewInt(int32_t value) { return new int32_t(value); }
float* NewFloat(int32_t value) { return new float(static_cast<float>(value)); }

}  // namespace

XUVCProtocol* XUVCProtocol::Get() {
    static XUVCProtocol protocol;
    return &protocol;
}

XUVCProtocol::~XUVCProtocol() { Destroy(); }

bool XUVCProtocol::Init(const char* device_path) {
    if (device_path == nullptr || *device_path == '\0') return false;
    // Destroy locks and unlocks mutex_ before the lock below is taken, so the old binding is gone
    // even if the new path fails.
    Destroy();
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = device_path;
    std::wstring error;
    // path_ keeps the new path even when binding fails, so every later is_open retries that same
    // path.
    return FindVideoFilterByPath(&error, platform::TextCodec::ToWide(path_).c_str(), &filter_) ==
           XUVC_S_OK;
}

void XUVCProtocol::Destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_.reset();
}

// Copies path_ under the lock, then lets Init close and reopen the node. The copy is needed
// because Init takes the lock and assigns path_ itself. With no prior Init the path is empty and
// Init refuses it.
bool XUVCProtocol::is_open() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path = path_;
    }
    return Init(path.c_str());
}

void XUVCProtocol::set(uint32_t id, int32_t value) {
    // Write errors are ignored. kNoControl does nothing: it stands for the missing relative
    // exposure control and for a write with no automatic control to switch off.
    if (id != kNoControl && filter_) platform::SetVideoControl(filter_->fd, id, value);
}

void XUVCProtocol::setExposure(int32_t log2_seconds) {
    // A manual setting: the camera leaves its automatic exposure first.
    set(V4L2_CID_EXPOSURE_AUTO, kAutoExposureManual);
    set(V4L2_CID_EXPOSURE_ABSOLUTE, ExposureUnits(log2_seconds));
}

void XUVCProtocol::PTZAbsoluteMove(XPTZAbsoluteMoveAction action, int32_t value) {
    if (!is_open()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before indexing the six-entry tables, so -1 or 6 returns without writing.
    if (action < 0 || action > kFocusAction) return;
    if (action == kExposureAction) {
        setExposure(value);
        return;
    }
    // Autofocus is switched off before the absolute focus position is written.
    if (action == kFocusAction) set(V4L2_CID_FOCUS_AUTO, 0);
    set(kAbsolute[action], value);
}

void XUVCProtocol::PTZRelativeMove(XPTZRelativeMoveAction action, int32_t value) {
    if (!is_open()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Exposure's relative entry is kNoControl, so action 3 writes nothing.
    if (action < 0 || action > kFocusAction) return;
    set(kRelative[action], value);
}

void XUVCProtocol::PanGotoHomePosition() {
    if (!is_open()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    set(V4L2_CID_PAN_ABSOLUTE, 0);
}

void XUVCProtocol::SetPTZDefalutSettings() {
    if (!is_open()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Written through the relative table in action order. Pan, tilt and zoom get 0, exposure's -6
    // is dropped for lack of a control, and iris and focus get 170 and 8192.
    const int32_t defaults[] = {0, 0, 0, -6, 170, 8192};
    for (int action = 0; action <= kFocusAction; ++action) set(kRelative[action], defaults[action]);
}

std::shared_ptr<PTZSettings> XUVCProtocol::GetPTZSettings() {
    if (!is_open()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto settings = std::make_shared<PTZSettings>();
    // Read in PtzFields order. A control the camera rejects leaves its field null.
    for (const auto& read : PtzFields<PTZSettings, int32_t*>()) {
        int32_t value = 0;
        if (platform::GetVideoControl(filter_->fd, read.id, &value) != 0) continue;
        // Exposure is read in driver units and stored as log2 seconds. `value` serves as both
        // input and output, and a reading of 0 or less leaves the field null.
        if (read.id == V4L2_CID_EXPOSURE_ABSOLUTE && !ExposureLog2(value, &value)) continue;
        (*settings).*read.field = NewInt(value);
    }
    return settings;
}

std::shared_ptr<ts_PTZSettingsOptions> XUVCProtocol::GetPTZSettingsOptions() {
    if (!is_open()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto options = std::make_shared<ts_PTZSettingsOptions>();
    for (const auto& read : PtzFields<ts_PTZSettingsOptions, ts_IntRange>()) {
        platform::VideoControlRange range;
        if (platform::QueryVideoControl(filter_->fd, read.id, &range) != 0) continue;
        // Both ends are converted, and if either is 0 or less the exposure range keeps its
        // default. Example: 3 to 2047 units becomes -12 to -2.
        if (read.id == V4L2_CID_EXPOSURE_ABSOLUTE) {
            int32_t low = 0;
            int32_t high = 0;
            if (!ExposureLog2(range.minimum, &low) || !ExposureLog2(range.maximum, &high)) continue;
            range = {low, high};
        }
        (*options).*read.field = {range.minimum, range.maximum};
    }
    return options;
}

void XUVCProtocol::SetImagingSettings(std::shared_ptr<ImagingSettings> settings) {
    if (!is_open() || !settings) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const struct {
        uint32_t id;
        const float* value;
        uint32_t manual;  // the automatic control a manual setting switches off, or none
    } writes[] = {
        {V4L2_CID_BRIGHTNESS, settings->Brightness, kNoControl},
        {V4L2_CID_CONTRAST, settings->Contrast, kNoControl},
        {V4L2_CID_HUE, settings->Hue, kNoControl},
        {V4L2_CID_SATURATION, settings->ColorSaturation, kNoControl},
        {V4L2_CID_SHARPNESS, settings->Sharpness, kNoControl},
        {V4L2_CID_GAMMA, settings->Gamma, kNoControl},
        // The video driver has no colour-enable control: the field is not written.
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE,
         settings->WhiteBalance != nullptr ? settings->WhiteBalance->CbGain : nullptr,
         V4L2_CID_AUTO_WHITE_BALANCE},
        {V4L2_CID_BACKLIGHT_COMPENSATION,
         settings->BacklightCompensation != nullptr ? settings->BacklightCompensation->Level
                                                    : nullptr,
         kNoControl},
        {V4L2_CID_GAIN, settings->Gain, kNoControl},
    };
    for (const auto& write : writes) {
        int32_t value = 0;
        // A null or unrepresentable field is skipped whole, so an automatic control is switched
        // off only when a manual value follows.
        if (!Truncated(write.value, &value)) continue;
        set(write.manual, 0);
        set(write.id, value);
    }
}

std::shared_ptr<ImagingSettings> XUVCProtocol::GetImagingSettings() {
    if (!is_open()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto settings = std::make_shared<ImagingSettings>();
    const struct {
        uint32_t id;
        float** field;
    } reads[] = {
        {V4L2_CID_BRIGHTNESS, &settings->Brightness},
        {V4L2_CID_CONTRAST, &settings->Contrast},
        {V4L2_CID_HUE, &settings->Hue},
        {V4L2_CID_SATURATION, &settings->ColorSaturation},
        {V4L2_CID_SHARPNESS, &settings->Sharpness},
        {V4L2_CID_GAMMA, &settings->Gamma},
    };
    // One scratch value is shared by every read. A field is allocated only on a successful read,
    // so a failed read never carries over the previous control's value.
    int32_t value = 0;
    for (const auto& read : reads) {
        if (platform::GetVideoControl(filter_->fd, read.id, &value) == 0)
            *read.field = NewFloat(value);
    }
    if (platform::GetVideoControl(filter_->fd, V4L2_CID_WHITE_BALANCE_TEMPERATURE, &value) == 0) {
        settings->WhiteBalance = new WhiteBalance;
        // Only the colour temperature is read. It lands in CbGain, with Mode set to -1.
        settings->WhiteBalance->Mode = -1;
        settings->WhiteBalance->CbGain = NewFloat(value);
    }
    if (platform::GetVideoControl(filter_->fd, V4L2_CID_BACKLIGHT_COMPENSATION, &value) == 0) {
        settings->BacklightCompensation = new BacklightCompensation;
        settings->BacklightCompensation->Mode = -1;
        settings->BacklightCompensation->Level = NewFloat(value);
    }
    if (platform::GetVideoControl(filter_->fd, V4L2_CID_GAIN, &value) == 0) {
        settings->Gain = NewFloat(value);
    }
    return settings;
}

std::shared_ptr<ts_VideoEncoderConfiguration> XUVCProtocol::GetVideoEncoderConfiguration() {
    if (!is_open()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    platform::VideoFormat format;
    if (!platform::GetVideoFormat(filter_->fd, &format)) return nullptr;
    auto configuration = std::make_shared<ts_VideoEncoderConfiguration>();
    // Only YUYV is reported as encoding 4. Every other fourcc, MJPEG included, becomes 0.
    configuration->Encoding = format.fourcc == V4L2_PIX_FMT_YUYV ? 4 : 0;
    configuration->Width = static_cast<int32_t>(format.width);
    configuration->Height = static_cast<int32_t>(format.height);
    // Interval in 100 ns units: 1/30 s gives 10,000,000 / 30 = 333,333, then 10,000,000 / 333,333
    // = 30 frames per second. A zero denominator or zero interval gives a rate of 0.
    const int64_t interval = format.interval_denominator == 0
                                 ? 0
                                 : static_cast<int64_t>(format.interval_numerator) * kSecond /
                                       format.interval_denominator;
    configuration->FrameRate = interval == 0 ? 0 : static_cast<int32_t>(kSecond / interval);
    return configuration;
}

void XUVCProtocol::SetVideoEncoderConfiguration(
    std::shared_ptr<ts_VideoEncoderConfiguration> configuration) {
    if (!is_open() || !configuration) return;
    std::lock_guard<std::mutex> lock(mutex_);
    platform::VideoFormat format;
    if (!platform::GetVideoFormat(filter_->fd, &format)) return;
    // Encodings other than 0 and 4 keep the camera's current pixel format.
    if (configuration->Encoding == 4) format.fourcc = V4L2_PIX_FMT_YUYV;
    if (configuration->Encoding == 0) format.fourcc = V4L2_PIX_FMT_MJPEG;
    format.width = static_cast<uint32_t>(configuration->Width);
    // Height is taken by magnitude, so -480 sets 480. Width is cast as it stands.
    format.height = static_cast<uint32_t>(std::abs(static_cast<int64_t>(configuration->Height)));
    // A rate of 0 (or below) asks for 30 frames per second.
    const int64_t interval =
        configuration->FrameRate > 0 ? kSecond / configuration->FrameRate : kDefaultInterval;
    // Example: 25 frames per second gives 10,000,000 / 25 = 400,000 over a denominator of
    // 10,000,000.
    format.interval_numerator = static_cast<uint32_t>(interval);
    format.interval_denominator = static_cast<uint32_t>(kSecond);
    platform::SetVideoFormat(filter_->fd, format);
}

std::shared_ptr<VideoEncoderConfigurationOptions>
XUVCProtocol::GetVideoEncoderConfigurationOptions() {
    if (!is_open()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto options = std::make_shared<VideoEncoderConfigurationOptions>();
    for (const platform::VideoFrameSize& size : platform::ListVideoFrameSizes(filter_->fd)) {
        // Sizes with zero width or height are skipped, and the product is taken in 64 bits so it
        // cannot overflow.
        if (static_cast<uint64_t>(size.width) * size.height == 0) continue;
        VideoOptions** slot = size.fourcc == V4L2_PIX_FMT_YUYV    ? &options->YUY2
                              : size.fourcc == V4L2_PIX_FMT_MJPEG ? &options->JPEG
                                                                  : nullptr;
        if (slot == nullptr) continue;
        // Made on the first size of that format, so a format the camera lacks stays null.
        if (*slot == nullptr) *slot = NewVideoOptions();
        VideoOptions& video = **slot;
        // Sizes past kVideoResolutionSlots are dropped without touching the rate range.
        if (video.ResolutionsCount >= kVideoResolutionSlots) continue;
        video.Resolutions[video.ResolutionsCount] = {static_cast<int32_t>(size.width),
                                                     static_cast<int32_t>(size.height)};
        ++video.ResolutionsCount;
        // Slowest and fastest rate; a zero interval gives 0 for its end.
        video.FrameRateRange->Min =
            size.max_interval == 0 ? 0 : static_cast<int32_t>(kSecond / size.max_interval);
        // Each recorded size overwrites both ends, so the range kept is that of the format's last
        // recorded size. Example: a minimum interval of 333,333 gives a maximum of 30.
        video.FrameRateRange->Max =
            size.min_interval == 0 ? 0 : static_cast<int32_t>(kSecond / size.min_interval);
    }
    return options;
}
