#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "OnvifCamera.h"

namespace {

using kestrine::devsim::OnvifCamera;

class XOnvifProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        XOnvifProtocol::set_palisade_path(KESTRINE_PALISADE_PATH);
        ASSERT_TRUE(camera_.Start(options_));
        Connect("admin", "secret");
    }
    void TearDown() override { XOnvifProtocol::Get()->Destroy(); }

    void Connect(const char* user, const char* password) {
        ts_InitInfo info;
        std::strncpy(info.address, camera_.device_url().c_str(), sizeof(info.address) - 1);
        std::strncpy(info.user, user, sizeof(info.user) - 1);
        std::strncpy(info.password, password, sizeof(info.password) - 1);
        EXPECT_TRUE(XOnvifProtocol::Get()->Init(info));
    }
    // What the operation printed on standard output.
    template <typename F>
    std::string Printed(F operation) {
        testing::internal::CaptureStdout();
        operation();
        return testing::internal::GetCapturedStdout();
    }

    OnvifCamera::Options options_;
    OnvifCamera camera_;
    XOnvifProtocol* onvif_ = XOnvifProtocol::Get();
};

TEST_F(XOnvifProtocolTest, PtzMovesStopsAndUsesPresetsAndHome) {
    onvif_->PTZContinueMove(XPTZ_MOVE_RIGHT, ts_PTZSpeed{1.0f, 0.0f});
    auto state = camera_.state();
    EXPECT_GT(state.pan, 0.0f);
    EXPECT_EQ(state.pan_speed, 1.0f);
    onvif_->PTZContinueMoveStop();
    EXPECT_EQ(camera_.state().pan_speed, 0.0f);

    onvif_->PTZPresetOperation(XPTZ_PRESET_SET, 3);
    ASSERT_EQ(camera_.state().presets.count("3"), 1u);
    onvif_->PanGotoHomePosition();
    EXPECT_EQ(camera_.state().pan, 0.0f);
    onvif_->PTZPresetOperation(XPTZ_PRESET_GOTO, 3);
    EXPECT_EQ(camera_.state().pan, state.pan);
    EXPECT_EQ(onvif_->last_result(), 0);
    onvif_->PTZPresetOperation(XPTZ_PRESET_REMOVE, 3);
    EXPECT_EQ(camera_.state().presets.count("3"), 0u);
    // The look-ups succeed, and the camera refuses a preset it does not have.
    onvif_->PTZPresetOperation(XPTZ_PRESET_GOTO, 3);
    EXPECT_LT(onvif_->last_result(), 0);
    // Each operation asked for its service and profile first.
    const auto operations = camera_.state().operations;
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(operations[0], "GetCapabilities");
    EXPECT_EQ(operations[1], "GetProfiles");
    EXPECT_EQ(operations[2], "ContinuousMove");
    // The interface's default: no absolute moves over ONVIF.
    const size_t before = camera_.state().operations.size();
    onvif_->PTZAbsoluteMove(XPTZ_ABSOLUTE_PAN, 10);
    EXPECT_EQ(camera_.state().operations.size(), before);
}

TEST_F(XOnvifProtocolTest, FocusMovesAndStops) {
    onvif_->ImageFocus(XIMAGE_FOCUS_NEAR, 40);
    EXPECT_FLOAT_EQ(camera_.state().focus_speed, -0.4f);
    onvif_->ImageFocusStop();
    EXPECT_EQ(camera_.state().focus_speed, 0.0f);
}

TEST_F(XOnvifProtocolTest, ImagingSettingsCopyOnlyWhatTheInterfaceCarries) {
    auto change = std::make_shared<ImagingSettings>();
    change->Brightness = new float(70);
    change->Exposure = new Exposure;
    change->Exposure->Mode = 1;
    change->Exposure->ExposureTime = new float(2000);
    onvif_->SetImagingSettings(change);
    EXPECT_EQ(camera_.state().brightness, 70.0f);
    EXPECT_EQ(camera_.state().exposure_mode, "MANUAL");

    const auto settings = onvif_->GetImagingSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(*settings->Brightness, 70.0f);
    EXPECT_EQ(*settings->Contrast, 50.0f);
    ASSERT_NE(settings->Exposure, nullptr);
    EXPECT_EQ(settings->Exposure->Mode, 1);
    EXPECT_EQ(*settings->Exposure->ExposureTime, 2000.0f);
    EXPECT_NE(settings->Exposure->Gain, nullptr);
    EXPECT_NE(settings->Exposure->Iris, nullptr);
    EXPECT_EQ(settings->Exposure->MinExposureTime, nullptr);  // the camera sent it
    EXPECT_EQ(settings->Exposure->MaxGain, nullptr);
    ASSERT_NE(settings->Focus, nullptr);
    EXPECT_EQ(settings->Focus->AutoFocusMode, 0);
    EXPECT_EQ(settings->Focus->NearLimit, nullptr);
    EXPECT_EQ(*settings->WhiteBalance->CrGain, 100.0f);
    // Sent by the camera, not carried over.
    EXPECT_EQ(settings->Sharpness, nullptr);
    EXPECT_EQ(settings->IrCutFilter, nullptr);
    EXPECT_EQ(settings->WideDynamicRange, nullptr);
}

TEST_F(XOnvifProtocolTest, EncoderConfigurationIsReadAndChangedInPlace) {
    const auto current = onvif_->GetVideoEncoderConfiguration();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Width, 1920);
    EXPECT_EQ(current->Encoding, 2);
    EXPECT_EQ(current->BitrateLimit, 4096);

    auto change = std::make_shared<ts_VideoEncoderConfiguration>();
    change->Encoding = -1;
    change->Width = 1280;
    change->Height = 720;
    onvif_->SetVideoEncoderConfiguration(change);
    const auto state = camera_.state();
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(state.height, 720);
    EXPECT_EQ(state.frame_rate, 25);  // kept
    EXPECT_EQ(state.gov_length, 50);

    const auto options = onvif_->GetVideoEncoderConfigurationOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->QualityRange->Max, 10);
    ASSERT_NE(options->H264, nullptr);
    EXPECT_EQ(options->H264->ResolutionsCount, 3);
    EXPECT_EQ(options->H264->Resolutions[2].Width, 640);
    EXPECT_EQ(options->H264->BitrateRange->Max, 8192);
    EXPECT_EQ(options->JPEG, nullptr);
}

TEST_F(XOnvifProtocolTest, LookUpFailuresPrintTheirMessages) {
    // Wrong password: the capabilities are refused.
    Connect("admin", "wrong");
    EXPECT_EQ(Printed([&] { onvif_->PTZContinueMoveStop(); }), "get ptz capabilities failed.\n\n");
    EXPECT_LT(onvif_->last_result(), 0);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(onvif_->GetImagingSettings(), nullptr); }),
              "get imaging capabilities failed.\n\n");
    EXPECT_EQ(Printed([&] { EXPECT_EQ(onvif_->GetVideoEncoderConfiguration(), nullptr); }),
              "get imaging capabilities failed.\n\n");
    EXPECT_EQ(Printed([&] { EXPECT_EQ(onvif_->GetVideoEncoderConfigurationOptions(), nullptr); }),
              "");
    // Before Init: empty address.
    onvif_->Destroy();
    EXPECT_EQ(Printed([&] { onvif_->ImageFocusStop(); }), "get imaging capabilities failed.\n\n");
}

TEST_F(XOnvifProtocolTest, BrokenAnswersAndMissingProfilesFailTheLookUp) {
    struct Case {
        OnvifCamera::Fault fault;
        const char* ptz;
        const char* imaging;
    } cases[] = {
        {OnvifCamera::Fault::SoapFault, "get ptz capabilities failed.\n\n",
         "get imaging capabilities failed.\n\n"},
        {OnvifCamera::Fault::Malformed, "get ptz capabilities failed.\n\n",
         "get imaging capabilities failed.\n\n"},
        {OnvifCamera::Fault::NoProfiles, "get ptz profile failed.\n\n",
         "get imaging profile failed.\n\n"},
        {OnvifCamera::Fault::None, "", ""},
    };
    for (const Case& c : cases) {
        camera_.set_fault(c.fault);
        EXPECT_EQ(Printed([&] { onvif_->PanGotoHomePosition(); }), c.ptz);
        EXPECT_EQ(Printed([&] { onvif_->SetVideoEncoderConfiguration(nullptr); }), c.imaging);
    }
}

class XOnvifAuthenticationTest : public XOnvifProtocolTest,
                                 public ::testing::WithParamInterface<std::pair<int64_t, bool>> {
protected:
    void SetUp() override {
        options_.clock_offset = GetParam().first;
        options_.http_digest = GetParam().second;
        XOnvifProtocolTest::SetUp();
    }
};

TEST_P(XOnvifAuthenticationTest, FollowsTheCameraClockAndAnswersDigest) {
    onvif_->PTZPresetOperation(XPTZ_PRESET_SET, 1);
    EXPECT_EQ(camera_.state().presets.count("1"), 1u);
    const auto settings = onvif_->GetImagingSettings();
    ASSERT_NE(settings, nullptr);
}

INSTANTIATE_TEST_SUITE_P(ClockAndDigest, XOnvifAuthenticationTest,
                         ::testing::Values(std::make_pair(0, false), std::make_pair(-7200, false),
                                           std::make_pair(86400 * 400, false),
                                           std::make_pair(3600, true)));

}  // namespace
