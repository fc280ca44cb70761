// The USB camera's camera control against a simulated camera on a umockdev testbed, through
// the V4L2 controls and format ioctls as uvcvideo answers them.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Kestrine/devices/XUVCProtocol.h"
#include "UvcCamera.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::UvcCamera;
using Writes = std::vector<std::pair<uint32_t, int32_t>>;

namespace {

// Destroy releases the device, so nothing a test opened outlives it.
class XUVCProtocolTest : public kestrine::test::UsbEmulationTest {
protected:
    void TearDown() override { XUVCProtocol::Get()->Destroy(); }

    // Each call replaces camera_, so a test drives a single simulated camera.
    UvcCamera& Add(UvcCamera::Options options = {}) {
        camera_ = std::make_unique<UvcCamera>(*testbed_, std::move(options));
        EXPECT_TRUE(camera_->ok()) << camera_->error();
        return *camera_;
    }

    // Opens the current camera's capture node and returns the singleton, after checking that Init
    // succeeded.
    XUVCProtocol& Opened() {
        EXPECT_TRUE(XUVCProtocol::Get()->Init(camera_->path().c_str()));
        return *XUVCProtocol::Get();
    }

    std::unique_ptr<UvcCamera> camera_;
};

// The singleton is fresh in every test's process: nothing was bound yet.
TEST_F(XUVCProtocolTest, NothingHappensBeforeTheFirstInit) {
    Add();
    XUVCProtocol& uvc = *XUVCProtocol::Get();
    // Before a successful Init, moves and setters write nothing and every getter returns null.
    // Init refuses an empty path and a path that differs in case.
    uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_PAN, 3600);
    uvc.SetPTZDefalutSettings();
    uvc.SetVideoEncoderConfiguration(std::make_shared<ts_VideoEncoderConfiguration>());
    EXPECT_FALSE(uvc.GetPTZSettings());
    EXPECT_FALSE(uvc.GetPTZSettingsOptions());
    EXPECT_FALSE(uvc.GetImagingSettings());
    EXPECT_FALSE(uvc.GetVideoEncoderConfiguration());
    EXPECT_FALSE(uvc.GetVideoEncoderConfigurationOptions());
    EXPECT_TRUE(camera_->control_writes().empty());
    EXPECT_FALSE(uvc.Init(""));
    EXPECT_FALSE(uvc.Init("/DEV/VIDEO0"));
}

TEST_F(XUVCProtocolTest, MovesWriteTheirControls) {
    Add();
    XUVCProtocol& uvc = Opened();
    // Each case lists exactly the control writes its call adds, in order. An action value of 6,
    // which no move uses, adds none.
    const struct {
        const char* name;
        std::function<void()> move;
        Writes writes;
    } cases[] = {
        {"pan",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_PAN, 7200); },
         {{V4L2_CID_PAN_ABSOLUTE, 7200}}},
        {"tilt",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_TILT, -3600); },
         {{V4L2_CID_TILT_ABSOLUTE, -3600}}},
        {"zoom",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_ZOOM, 4); },
         {{V4L2_CID_ZOOM_ABSOLUTE, 4}}},
        // 2^-6 s is 156 units of 100 us, set in manual exposure.
        {"exposure",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_EXPOSURE, -6); },
         {{V4L2_CID_EXPOSURE_AUTO, 1}, {V4L2_CID_EXPOSURE_ABSOLUTE, 156}}},
        {"iris",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_IRIS, 90); },
         {{V4L2_CID_IRIS_ABSOLUTE, 90}}},
        {"focus",
         [&] { uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_FOCUS, 300); },
         {{V4L2_CID_FOCUS_AUTO, 0}, {V4L2_CID_FOCUS_ABSOLUTE, 300}}},
        {"action 6", [&] { uvc.PTZAbsoluteMove(static_cast<XPTZAbsoluteMoveAction>(6), 1); }, {}},
        {"relative pan",
         [&] { uvc.PTZRelativeMove(XPTZ_RELATIVE_PAN, 3600); },
         {{V4L2_CID_PAN_RELATIVE, 3600}}},
        {"relative focus",
         [&] { uvc.PTZRelativeMove(XPTZ_RELATIVE_FOCUS, -20); },
         {{V4L2_CID_FOCUS_RELATIVE, -20}}},
        {"relative action 6",
         [&] { uvc.PTZRelativeMove(static_cast<XPTZRelativeMoveAction>(6), 1); },
         {}},
        {"home", [&] { uvc.PanGotoHomePosition(); }, {{V4L2_CID_PAN_ABSOLUTE, 0}}},
        // Zoom has no relative control here, exposure none at all in the driver.
        {"defaults",
         [&] { uvc.SetPTZDefalutSettings(); },
         {{V4L2_CID_PAN_RELATIVE, 0},
          {V4L2_CID_TILT_RELATIVE, 0},
          {V4L2_CID_IRIS_RELATIVE, 170},
          {V4L2_CID_FOCUS_RELATIVE, 8192}}},
    };
    // seen counts the writes made by earlier cases, so each case is compared only with the writes
    // it added.
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.move();
        const Writes all = camera_->control_writes();
        EXPECT_EQ(Writes(all.begin() + static_cast<long>(seen), all.end()), c.writes);
        seen = all.size();
    }
    // Starting at 1 shows that control() overwrites the value. Home was the last absolute pan
    // write, after 7200, so pan ends at 0.
    int32_t pan = 1;
    ASSERT_TRUE(camera_->control(V4L2_CID_PAN_ABSOLUTE, &pan));
    EXPECT_EQ(pan, 0);
}

// With the zoom control removed from the camera, the settings leave zoom null and its range reads
// 0 to 0.
TEST_F(XUVCProtocolTest, ReadsPtzSettingsAndRangesLeavingMissingControlsEmpty) {
    UvcCamera::Options options;
    options.controls.erase(
        std::remove_if(options.controls.begin(), options.controls.end(),
                       [](const UvcCamera::Control& c) { return c.id == V4L2_CID_ZOOM_ABSOLUTE; }),
        options.controls.end());
    Add(options);
    XUVCProtocol& uvc = Opened();
    // 7000 is closer to 2 × 3600 than to 3600, so it reads back as 7200.
    uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_TILT, 7000);  // rounded to the step of 3600
    uvc.PTZAbsoluteMove(XPTZ_ABSOLUTE_EXPOSURE, -3);
    const std::shared_ptr<PTZSettings> settings = uvc.GetPTZSettings();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->pan && settings->tilt && settings->focus && settings->iris &&
                settings->exposure);
    EXPECT_EQ(*settings->pan, 0);
    EXPECT_EQ(*settings->tilt, 7200);
    EXPECT_EQ(settings->zoom, nullptr);
    EXPECT_EQ(*settings->iris, 128);
    EXPECT_EQ(*settings->exposure, -3);

    const std::shared_ptr<ts_PTZSettingsOptions> ranges = uvc.GetPTZSettingsOptions();
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->pan.Min, -36000);
    EXPECT_EQ(ranges->pan.Max, 36000);
    EXPECT_EQ(ranges->zoom.Min, 0);
    EXPECT_EQ(ranges->zoom.Max, 0);
    // 100 us to 1 s.
    EXPECT_EQ(ranges->exposure.Min, -13);
    EXPECT_EQ(ranges->exposure.Max, 0);
}

// Float settings become integer controls by truncation: 10.9 gives 10 and -0.5 gives 0.
// ColorEnable and the two skipped fields add no write. A white balance gain turns automatic white
// balance off before the temperature is set.
TEST_F(XUVCProtocolTest, PictureSettingsGoBothWays) {
    Add();
    XUVCProtocol& uvc = Opened();
    auto settings = std::make_shared<ImagingSettings>();
    settings->Brightness = new float(10.9f);
    settings->Contrast = new float(-0.5f);  // truncated toward zero
    settings->ColorEnable = new float(1);
    settings->WhiteBalance = new WhiteBalance;
    settings->WhiteBalance->CbGain = new float(5000);
    settings->BacklightCompensation = new BacklightCompensation;  // no level: not written
    settings->Gain = new float(1e20f);                            // no integer: not written
    uvc.SetImagingSettings(settings);
    const Writes expected = {{V4L2_CID_BRIGHTNESS, 10},
                             {V4L2_CID_CONTRAST, 0},
                             {V4L2_CID_AUTO_WHITE_BALANCE, 0},
                             {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000}};
    EXPECT_EQ(camera_->control_writes(), expected);
    // A null settings object writes nothing.
    uvc.SetImagingSettings(nullptr);
    EXPECT_EQ(camera_->control_writes().size(), expected.size());

    const std::shared_ptr<ImagingSettings> read = uvc.GetImagingSettings();
    ASSERT_TRUE(read);
    // On reading back, gamma, hue, gain and sharpness come from the camera. ColorEnable and CrGain
    // stay null, the white balance mode is -1, and CbGain reports the temperature.
    ASSERT_TRUE(read->Brightness && read->Hue && read->Gamma && read->Gain && read->Sharpness);
    EXPECT_EQ(*read->Brightness, 10.0f);
    EXPECT_EQ(*read->Gamma, 100.0f);
    EXPECT_EQ(read->ColorEnable, nullptr);
    ASSERT_TRUE(read->WhiteBalance && read->WhiteBalance->CbGain);
    EXPECT_EQ(read->WhiteBalance->Mode, -1);
    EXPECT_EQ(*read->WhiteBalance->CbGain, 5000.0f);
    EXPECT_EQ(read->WhiteBalance->CrGain, nullptr);
    ASSERT_TRUE(read->BacklightCompensation && read->BacklightCompensation->Level);
    EXPECT_EQ(*read->BacklightCompensation->Level, 1.0f);
}

// The camera starts as encoding 4 at 640 × 480 and 30 frames per second.
TEST_F(XUVCProtocolTest, VideoFormatIsReadAndSet) {
    Add();
    XUVCProtocol& uvc = Opened();
    std::shared_ptr<ts_VideoEncoderConfiguration> current = uvc.GetVideoEncoderConfiguration();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->Encoding, 4);
    EXPECT_EQ(current->Width, 640);
    EXPECT_EQ(current->Height, 480);
    EXPECT_EQ(current->FrameRate, 30);

    auto wanted = std::make_shared<ts_VideoEncoderConfiguration>();
    wanted->Encoding = 0;
    wanted->Width = 1920;
    wanted->Height = 1080;
    wanted->FrameRate = 15;
    uvc.SetVideoEncoderConfiguration(wanted);
    // 15 frames per second is requested as an interval of 10 000 000 / 15 units of 100 ns,
    // truncated to 666666.
    EXPECT_EQ(camera_->requested_interval(), std::make_pair(666666u, 10000000u));
    current = uvc.GetVideoEncoderConfiguration();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->Encoding, 0);
    EXPECT_EQ(current->Width, 1920);
    EXPECT_EQ(current->FrameRate, 15);

    // A rate of 0 asks for 30 frames per second: 333333 units of 100 ns.
    wanted->FrameRate = 0;
    wanted->Encoding = 7;  // keeps the format
    uvc.SetVideoEncoderConfiguration(wanted);
    EXPECT_EQ(camera_->requested_interval(), std::make_pair(333333u, 10000000u));
    // The format stays MJPEG, which encoding 0 selected above, while the rate drops back to 30.
    EXPECT_EQ(camera_->streaming().fourcc, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(camera_->streaming().interval_denominator, 30u);
}

// The YUYV sizes run from 176 × 128 for i = 1 to 560 × 320 for i = 25. Only the first 20 are kept,
// so index 19 is i = 20, with height 120 + 160 = 280.
TEST_F(XUVCProtocolTest, FormatOptionsKeepTwentyResolutionsAnEncoding) {
    UvcCamera::Options options;
    UvcCamera::Format yuyv{V4L2_PIX_FMT_YUYV, {}, {30, 5}};
    for (uint32_t i = 1; i <= 25; ++i) yuyv.sizes.emplace_back(160 + 16 * i, 120 + 8 * i);
    options.formats = {yuyv, UvcCamera::Format{V4L2_PIX_FMT_MJPEG, {{1280, 720}}, {60}}};
    Add(options);
    const std::shared_ptr<VideoEncoderConfigurationOptions> found =
        Opened().GetVideoEncoderConfigurationOptions();
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->YUY2);
    EXPECT_EQ(found->YUY2->ResolutionsCount, 20);
    EXPECT_EQ(found->YUY2->Resolutions[0].Width, 176);
    EXPECT_EQ(found->YUY2->Resolutions[19].Height, 280);
    // The YUYV rates are listed as 30 then 5, yet the range still comes out as 5 to 30.
    EXPECT_EQ(found->YUY2->FrameRateRange->Min, 5);
    EXPECT_EQ(found->YUY2->FrameRateRange->Max, 30);
    ASSERT_TRUE(found->JPEG);
    EXPECT_EQ(found->JPEG->ResolutionsCount, 1);
    EXPECT_EQ(found->JPEG->FrameRateRange->Min, 60);
    // The camera offers no H.264, so that encoding stays null, and no quality range is reported.
    EXPECT_EQ(found->H264, nullptr);
    EXPECT_EQ(found->QualityRange, nullptr);
}

}  // namespace
