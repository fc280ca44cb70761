/*
 * Checks that the camera records own the values their raw pointer members point at, and checks the
 * defaults of the XICamerSettings interface. The tests build a fully set record, then copy, assign
 * and move it. They destroy the source before reading the copies, so any pointer the copies share
 * with it shows up as a read of freed memory. A layout test pins member offsets, and BareCamera
 * overrides just enough for the interface's own defaults to be called.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "Kestrine/devices/CameraRecords.h"
#include "Kestrine/devices/XICamerSettings.h"

namespace {

// One member is set at every level of nesting, so a copy has to reach into each sub-record;
// members left unset, such as Hue and Exposure->Iris, check that null stays null.
std::shared_ptr<ImagingSettings> fullImaging() {
    auto settings = std::make_shared<ImagingSettings>();
    settings->BacklightCompensation = new BacklightCompensation;
    settings->BacklightCompensation->Level = new float(1);
    settings->Brightness = new float(50);
    settings->Exposure = new Exposure;
    settings->Exposure->Mode = 1;
    settings->Exposure->ExposureTime = new float(33);
    settings->Exposure->Gain = new float(2);
    settings->Focus = new Focus;
    settings->Focus->NearLimit = new float(0.5f);
    settings->IrCutFilter = new int32_t(2);
    settings->WideDynamicRange = new WideDynamicRange;
    settings->WideDynamicRange->Level = new float(3);
    settings->WhiteBalance = new WhiteBalance;
    settings->WhiteBalance->CrGain = new float(4);
    settings->ColorEnable = new float(1);
    return settings;
}

TEST(CameraRecordsTest, ImagingCopiesAreDeepAndOutliveTheOriginal) {
    auto original = fullImaging();
    // Both copy paths are covered: construction into a fresh record, and assignment over a record
    // that already owns a value.
    ImagingSettings copy(*original);
    ImagingSettings assigned;
    assigned.Hue = new float(9);  // replaced, and freed, by the assignment
    assigned = *original;
    original.reset();  // the copies must not share anything with it

    // The original is gone by now, so every pointer read here must belong to the copy itself.
    for (const ImagingSettings* settings : {&copy, &assigned}) {
        ASSERT_NE(settings->Brightness, nullptr);
        EXPECT_EQ(*settings->Brightness, 50);
        EXPECT_EQ(settings->Hue, nullptr);
        ASSERT_NE(settings->Exposure, nullptr);
        EXPECT_EQ(settings->Exposure->Mode, 1);
        EXPECT_EQ(*settings->Exposure->ExposureTime, 33);
        EXPECT_EQ(settings->Exposure->Iris, nullptr);
        EXPECT_EQ(*settings->Focus->NearLimit, 0.5f);
        // fullImaging never sets AutoFocusMode, so -1 is the value a new Focus starts with, and
        // the copy keeps it.
        EXPECT_EQ(settings->Focus->AutoFocusMode, -1);
        EXPECT_EQ(*settings->IrCutFilter, 2);
        EXPECT_EQ(*settings->WhiteBalance->CrGain, 4);
        EXPECT_EQ(*settings->BacklightCompensation->Level, 1);
    }
    // Different addresses show that each copy allocated its own sub-records instead of sharing
    // them.
    EXPECT_NE(copy.Exposure, assigned.Exposure);
    EXPECT_NE(copy.Exposure->ExposureTime, assigned.Exposure->ExposureTime);
}

TEST(CameraRecordsTest, MovesHandOverAndSelfAssignmentKeepsValues) {
    ImagingSettings settings(*fullImaging());
    float* brightness = settings.Brightness;
    // The move keeps the same allocation, as the unchanged address shows, and leaves the source
    // null so the two records never both hold it.
    ImagingSettings moved(std::move(settings));
    EXPECT_EQ(moved.Brightness, brightness);
    EXPECT_EQ(settings.Brightness, nullptr);  // NOLINT(bugprone-use-after-move)
    // Self-assignment must keep the value; freeing the members before copying from the same object
    // would leave Brightness pointing at freed memory.
    moved = moved;
    ASSERT_NE(moved.Brightness, nullptr);
    EXPECT_EQ(*moved.Brightness, 50);

    Exposure exposure;
    exposure.Gain = new float(5);
    exposure = exposure;
    EXPECT_EQ(*exposure.Gain, 5);

    PTZSettings ptz;
    ptz.pan = new int32_t(10);
    PTZSettings other;
    other = ptz;
    ptz = std::move(other);
    EXPECT_EQ(*ptz.pan, 10);
}

TEST(CameraRecordsTest, EncoderOptionsCopyResolutionsAndRanges) {
    VideoEncoderConfigurationOptions options;
    options.QualityRange = new ts_IntRange{1, 100};
    options.H264 = NewH264Options();
    options.H264->ResolutionsCount = 2;
    options.H264->Resolutions[1] = {1920, 1080};
    options.H264->BitrateRange->Max = 8192;
    // JPEG's ResolutionsCount is never set, yet entry 19 must survive the copy whatever count JPEG
    // holds.
    options.JPEG = NewVideoOptions();
    options.JPEG->Resolutions[19] = {640, 480};

    auto copy = std::make_shared<VideoEncoderConfigurationOptions>(options);
    // Replacing the original frees its values, so any storage the copy shared with it would fail
    // the reads below.
    options = VideoEncoderConfigurationOptions();  // frees the original's values
    EXPECT_EQ(options.H264, nullptr);
    EXPECT_EQ(copy->QualityRange->Max, 100);
    EXPECT_EQ(copy->H264->ResolutionsCount, 2);
    EXPECT_EQ(copy->H264->Resolutions[1].Height, 1080);
    EXPECT_EQ(copy->H264->BitrateRange->Max, 8192);
    EXPECT_EQ(copy->JPEG->Resolutions[19].Width, 640);
    EXPECT_EQ(copy->YUY2, nullptr);

    H264Options assigned;
    assigned = *copy->H264;
    // Assignment into a standalone H264Options must allocate its own Resolutions array rather than
    // point at the source's.
    EXPECT_NE(assigned.Resolutions, copy->H264->Resolutions);
    EXPECT_EQ(assigned.Resolutions[1].Width, 1920);
}

TEST(CameraRecordsTest, LayoutIsWhatPalisadeReads) {
    // The expected offsets pin the records' byte layout; inserting, removing or resizing a member
    // ahead of any of them moves it and fails here.
    EXPECT_EQ(offsetof(ImagingSettings, Brightness), 8u);
    EXPECT_EQ(offsetof(ImagingSettings, Exposure), 40u);
    EXPECT_EQ(offsetof(ImagingSettings, WhiteBalance), 88u);
    EXPECT_EQ(offsetof(ImagingSettings, ColorEnable), 104u);
    EXPECT_EQ(offsetof(Exposure, ExposureTime), 56u);
    EXPECT_EQ(offsetof(ts_VideoEncoderConfiguration, Encoding), 20u);
    EXPECT_EQ(offsetof(ts_VideoEncoderConfiguration, Height), 28u);
    EXPECT_EQ(offsetof(H264Options, BitrateRange), 40u);
    EXPECT_EQ(offsetof(ts_InitInfo, user), 168u);
    EXPECT_EQ(offsetof(ts_InitInfo, password), 296u);
}

// The interface's default behaviours, seen through a camera that implements only what it must.
class BareCamera : public XICamerSettings {
public:
    // Each override does nothing or answers null, so the other calls below reach the interface's
    // defaults.
    void Destroy() override {}
    void SetImagingSettings(std::shared_ptr<ImagingSettings>) override {}
    std::shared_ptr<ImagingSettings> GetImagingSettings() override { return nullptr; }
    void SetVideoEncoderConfiguration(std::shared_ptr<ts_VideoEncoderConfiguration>) override {}
    std::shared_ptr<ts_VideoEncoderConfiguration> GetVideoEncoderConfiguration() override {
        return nullptr;
    }
    std::shared_ptr<VideoEncoderConfigurationOptions> GetVideoEncoderConfigurationOptions()
        override {
        return nullptr;
    }
};

TEST(CameraRecordsTest, InterfaceDefaultsReturnTrueAndEmptyRecords) {
    BareCamera camera;
    // Both Init overloads default to success, whether given a device path or a value-initialized
    // ts_InitInfo; the PTZ calls default to doing nothing, and the PTZ getters to null.
    EXPECT_TRUE(camera.Init("/dev/video0"));
    EXPECT_TRUE(camera.Init(ts_InitInfo{}));
    camera.PTZAbsoluteMove(XPTZ_ABSOLUTE_PAN, 10);
    camera.SetPTZDefalutSettings();
    EXPECT_EQ(camera.GetPTZSettings(), nullptr);
    EXPECT_EQ(camera.GetPTZSettingsOptions(), nullptr);
}

}  // namespace
