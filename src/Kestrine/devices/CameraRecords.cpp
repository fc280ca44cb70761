/*
 * Gives the camera records deep copies, moves and destruction, since each optional value is a heap
 * pointer the record owns. Copy constructors clone every pointed-to value, and each resolution
 * array whole, so no two records share memory. Copy assignment copies into a temporary and swaps
 * it in, leaving the target unchanged if a copy throws. Moves take the pointers and leave the
 * source null. Destructors delete every pointer. The two factory functions return options records
 * that already hold every range and a full resolution array.
 */
#include "Kestrine/devices/CameraRecords.h"

#include <algorithm>
#include <utility>

namespace {

// A null pointer stays null, so an absent value stays absent in the copy. Otherwise T's copy
// constructor runs, and for the nested records that copy is itself deep.
template <typename T>
T* clone(const T* value) {
    return value != nullptr ? new T(*value) : nullptr;
}

// All kVideoResolutionSlots entries are copied whatever ResolutionsCount says, because the arrays
// are allocated with that many slots. With a count of 3, all 20 entries are still copied.
ts_VideoResolution* cloneResolutions(const ts_VideoResolution* resolutions) {
    if (resolutions == nullptr) return nullptr;
    auto* copy = new ts_VideoResolution[kVideoResolutionSlots];
    std::copy(resolutions, resolutions + kVideoResolutionSlots, copy);
    return copy;
}

}  // namespace

PTZSettings::PTZSettings(const PTZSettings& other)
    : pan(clone(other.pan)),
      zoom(clone(other.zoom)),
      tilt(clone(other.tilt)),
      exposure(clone(other.exposure)),
      iris(clone(other.iris)),
      focus(clone(other.focus)) {}

// Each pointer is taken and the source's is set to null. The source's destructor then frees
// nothing, so every value is deleted once.
PTZSettings::PTZSettings(PTZSettings&& other) noexcept
    : pan(std::exchange(other.pan, nullptr)),
      zoom(std::exchange(other.zoom, nullptr)),
      tilt(std::exchange(other.tilt, nullptr)),
      exposure(std::exchange(other.exposure, nullptr)),
      iris(std::exchange(other.iris, nullptr)),
      focus(std::exchange(other.focus, nullptr)) {}

// The parameter is copy- or move-constructed from the source. Swapping hands the old pointers to
// it, and its destructor frees them on return. Self-assignment also works, since the parameter is
// a separate object.
PTZSettings& PTZSettings::operator=(PTZSettings other) noexcept {
    std::swap(pan, other.pan);
    std::swap(zoom, other.zoom);
    std::swap(tilt, other.tilt);
    std::swap(exposure, other.exposure);
    std::swap(iris, other.iris);
    std::swap(focus, other.focus);
    return *this;
}

// Deleting a null pointer does nothing, so absent values need no check.
PTZSettings::~PTZSettings() {
    delete pan;
    delete zoom;
    delete tilt;
    delete exposure;
    delete iris;
    delete focus;
}

BacklightCompensation::BacklightCompensation(const BacklightCompensation& other)
    : Mode(other.Mode), Level(clone(other.Level)) {}
// If constructing the copy throws, *this keeps its old values. The swap only runs once the full
// copy exists.
BacklightCompensation& BacklightCompensation::operator=(const BacklightCompensation& other) {
    if (this != &other) {
        BacklightCompensation copy(other);
        swap(copy);
    }
    return *this;
}
// Only the mode and the pointers are exchanged, never the values they point to, which is why this
// can be noexcept.
void BacklightCompensation::swap(BacklightCompensation& other) noexcept {
    std::swap(Mode, other.Mode);
    std::swap(Level, other.Level);
}
BacklightCompensation::~BacklightCompensation() { delete Level; }

Exposure::Exposure(const Exposure& other)
    : Mode(other.Mode),
      MinExposureTime(clone(other.MinExposureTime)),
      MaxExposureTime(clone(other.MaxExposureTime)),
      Gain(clone(other.Gain)),
      Iris(clone(other.Iris)),
      MinGain(clone(other.MinGain)),
      MaxGain(clone(other.MaxGain)),
      ExposureTime(clone(other.ExposureTime)) {}
// Follows the same copy-then-swap as BacklightCompensation, so a partial copy never reaches *this.
Exposure& Exposure::operator=(const Exposure& other) {
    if (this != &other) {
        Exposure copy(other);
        swap(copy);
    }
    return *this;
}
// Mode must be swapped with the pointers, or the two records would end up with mixed settings.
void Exposure::swap(Exposure& other) noexcept {
    std::swap(Mode, other.Mode);
    std::swap(MinExposureTime, other.MinExposureTime);
    std::swap(MaxExposureTime, other.MaxExposureTime);
    std::swap(Gain, other.Gain);
    std::swap(Iris, other.Iris);
    std::swap(MinGain, other.MinGain);
    std::swap(MaxGain, other.MaxGain);
    std::swap(ExposureTime, other.ExposureTime);
}
Exposure::~Exposure() {
    delete MinExposureTime;
    delete MaxExposureTime;
    delete Gain;
    delete Iris;
    delete MinGain;
    delete MaxGain;
    delete ExposureTime;
}

Focus::Focus(const Focus& other)
    : AutoFocusMode(other.AutoFocusMode),
      DefaultSpeed(clone(other.DefaultSpeed)),
      NearLimit(clone(other.NearLimit)),
      FarLimit(clone(other.FarLimit)) {}
Focus& Focus::operator=(const Focus& other) {
    if (this != &other) {
        Focus copy(other);
        swap(copy);
    }
    return *this;
}
void Focus::swap(Focus& other) noexcept {
    std::swap(AutoFocusMode, other.AutoFocusMode);
    std::swap(DefaultSpeed, other.DefaultSpeed);
    std::swap(NearLimit, other.NearLimit);
    std::swap(FarLimit, other.FarLimit);
}
Focus::~Focus() {
    delete DefaultSpeed;
    delete NearLimit;
    delete FarLimit;
}

WideDynamicRange::WideDynamicRange(const WideDynamicRange& other)
    : Mode(other.Mode), Level(clone(other.Level)) {}
WideDynamicRange& WideDynamicRange::operator=(const WideDynamicRange& other) {
    if (this != &other) {
        WideDynamicRange copy(other);
        swap(copy);
    }
    return *this;
}
void WideDynamicRange::swap(WideDynamicRange& other) noexcept {
    std::swap(Mode, other.Mode);
    std::swap(Level, other.Level);
}
WideDynamicRange::~WideDynamicRange() { delete Level; }

WhiteBalance::WhiteBalance(const WhiteBalance& other)
    : Mode(other.Mode), CrGain(clone(other.CrGain)), CbGain(clone(other.CbGain)) {}
WhiteBalance& WhiteBalance::operator=(const WhiteBalance& other) {
    if (this != &other) {
        WhiteBalance copy(other);
        swap(copy);
    }
    return *this;
}
void WhiteBalance::swap(WhiteBalance& other) noexcept {
    std::swap(Mode, other.Mode);
    std::swap(CrGain, other.CrGain);
    std::swap(CbGain, other.CbGain);
}
WhiteBalance::~WhiteBalance() {
    delete CrGain;
    delete CbGain;
}

// The nested records are cloned through their own copy constructors, so the copy reaches down to
// every float they hold.
ImagingSettings::ImagingSettings(const ImagingSettings& other)
    : BacklightCompensation(clone(other.BacklightCompensation)),
      Brightness(clone(other.Brightness)),
      ColorSaturation(clone(other.ColorSaturation)),
      Contrast(clone(other.Contrast)),
      Hue(clone(other.Hue)),
      Exposure(clone(other.Exposure)),
      Focus(clone(other.Focus)),
      IrCutFilter(clone(other.IrCutFilter)),
      Sharpness(clone(other.Sharpness)),
      Gamma(clone(other.Gamma)),
      WideDynamicRange(clone(other.WideDynamicRange)),
      WhiteBalance(clone(other.WhiteBalance)),
      Gain(clone(other.Gain)),
      ColorEnable(clone(other.ColorEnable)) {}

// The members start null from their default initialisers, so the swap leaves the source all null
// and its destructor frees nothing.
ImagingSettings::ImagingSettings(ImagingSettings&& other) noexcept { swap(other); }

// Taking the argument by value serves both copy and move assignment. The old pointers leave with
// the parameter.
ImagingSettings& ImagingSettings::operator=(ImagingSettings other) noexcept {
    swap(other);
    return *this;
}

void ImagingSettings::swap(ImagingSettings& other) noexcept {
    std::swap(BacklightCompensation, other.BacklightCompensation);
    std::swap(Brightness, other.Brightness);
    std::swap(ColorSaturation, other.ColorSaturation);
    std::swap(Contrast, other.Contrast);
    std::swap(Hue, other.Hue);
    std::swap(Exposure, other.Exposure);
    std::swap(Focus, other.Focus);
    std::swap(IrCutFilter, other.IrCutFilter);
    std::swap(Sharpness, other.Sharpness);
    std::swap(Gamma, other.Gamma);
    std::swap(WideDynamicRange, other.WideDynamicRange);
    std::swap(WhiteBalance, other.WhiteBalance);
    std::swap(Gain, other.Gain);
    std::swap(ColorEnable, other.ColorEnable);
}

// Deleting a nested record runs its destructor, which frees that record's own values.
ImagingSettings::~ImagingSettings() {
    delete BacklightCompensation;
    delete Brightness;
    delete ColorSaturation;
    delete Contrast;
    delete Hue;
    delete Exposure;
    delete Focus;
    delete IrCutFilter;
    delete Sharpness;
    delete Gamma;
    delete WideDynamicRange;
    delete WhiteBalance;
    delete Gain;
    delete ColorEnable;
}

// ResolutionsCount is a plain value, while the array is cloned whole by cloneResolutions.
VideoOptions::VideoOptions(const VideoOptions& other)
    : ResolutionsCount(other.ResolutionsCount),
      Resolutions(cloneResolutions(other.Resolutions)),
      FrameRateRange(clone(other.FrameRateRange)),
      EncodingIntervalRange(clone(other.EncodingIntervalRange)) {}
VideoOptions& VideoOptions::operator=(const VideoOptions& other) {
    if (this != &other) {
        VideoOptions copy(other);
        swap(copy);
    }
    return *this;
}
void VideoOptions::swap(VideoOptions& other) noexcept {
    std::swap(ResolutionsCount, other.ResolutionsCount);
    std::swap(Resolutions, other.Resolutions);
    std::swap(FrameRateRange, other.FrameRateRange);
    std::swap(EncodingIntervalRange, other.EncodingIntervalRange);
}
// The resolution array needs delete[], because it comes from new[] in cloneResolutions and the
// factories. The single ranges use delete.
VideoOptions::~VideoOptions() {
    delete[] Resolutions;
    delete FrameRateRange;
    delete EncodingIntervalRange;
}

H264Options::H264Options(const H264Options& other)
    : ResolutionsCount(other.ResolutionsCount),
      Resolutions(cloneResolutions(other.Resolutions)),
      GovLengthRange(clone(other.GovLengthRange)),
      FrameRateRange(clone(other.FrameRateRange)),
      EncodingIntervalRange(clone(other.EncodingIntervalRange)),
      BitrateRange(clone(other.BitrateRange)) {}
H264Options& H264Options::operator=(const H264Options& other) {
    if (this != &other) {
        H264Options copy(other);
        swap(copy);
    }
    return *this;
}
void H264Options::swap(H264Options& other) noexcept {
    std::swap(ResolutionsCount, other.ResolutionsCount);
    std::swap(Resolutions, other.Resolutions);
    std::swap(GovLengthRange, other.GovLengthRange);
    std::swap(FrameRateRange, other.FrameRateRange);
    std::swap(EncodingIntervalRange, other.EncodingIntervalRange);
    std::swap(BitrateRange, other.BitrateRange);
}
H264Options::~H264Options() {
    delete[] Resolutions;
    delete GovLengthRange;
    delete FrameRateRange;
    delete EncodingIntervalRange;
    delete BitrateRange;
}

// JPEG and YUY2 are cloned as VideoOptions and H264 as H264Options, each through its own deep copy
// constructor.
VideoEncoderConfigurationOptions::VideoEncoderConfigurationOptions(
    const VideoEncoderConfigurationOptions& other)
    : QualityRange(clone(other.QualityRange)),
      JPEG(clone(other.JPEG)),
      H264(clone(other.H264)),
      YUY2(clone(other.YUY2)) {}

VideoEncoderConfigurationOptions::VideoEncoderConfigurationOptions(
    VideoEncoderConfigurationOptions&& other) noexcept
    : QualityRange(std::exchange(other.QualityRange, nullptr)),
      JPEG(std::exchange(other.JPEG, nullptr)),
      H264(std::exchange(other.H264, nullptr)),
      YUY2(std::exchange(other.YUY2, nullptr)) {}

// The assignment takes its argument by value and swaps, like PTZSettings, so the old options are
// freed with the parameter.
VideoEncoderConfigurationOptions& VideoEncoderConfigurationOptions::operator=(
    VideoEncoderConfigurationOptions other) noexcept {
    std::swap(QualityRange, other.QualityRange);
    std::swap(JPEG, other.JPEG);
    std::swap(H264, other.H264);
    std::swap(YUY2, other.YUY2);
    return *this;
}

VideoEncoderConfigurationOptions::~VideoEncoderConfigurationOptions() {
    delete QualityRange;
    delete JPEG;
    delete H264;
    delete YUY2;
}

// The resolution slots and both ranges start at zero from their default member initialisers, and
// ResolutionsCount stays 0. The caller owns the record, and deleting it frees the array and the
// ranges.
VideoOptions* NewVideoOptions() {
    auto* options = new VideoOptions;
    options->Resolutions = new ts_VideoResolution[kVideoResolutionSlots];
    options->FrameRateRange = new ts_IntRange;
    options->EncodingIntervalRange = new ts_IntRange;
    return options;
}

// All four ranges start with Min and Max at 0, next to an array of kVideoResolutionSlots zeroed
// resolutions.
H264Options* NewH264Options() {
    auto* options = new H264Options;
    options->Resolutions = new ts_VideoResolution[kVideoResolutionSlots];
    options->GovLengthRange = new ts_IntRange;
    options->FrameRateRange = new ts_IntRange;
    options->EncodingIntervalRange = new ts_IntRange;
    options->BitrateRange = new ts_IntRange;
    return options;
}
