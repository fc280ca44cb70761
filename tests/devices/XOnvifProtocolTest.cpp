/*
 * Drives the XOnvifProtocol singleton against OnvifCamera, a simulated ONVIF camera on a local
 * port, and checks what the camera recorded, what last_result and last_error report, and what was
 * printed on standard output. Each test connects through Init with the camera's device URL and
 * credentials, then calls PTZ, focus, imaging, encoder, preset and information methods that look
 * up the service and profile first. The one instance outlives every test, so both fixtures call
 * Destroy in TearDown, and the second also resets profile and timeouts. A parameterized suite
 * repeats the login over skewed camera clocks and HTTP digest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <string>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "OnvifCamera.h"

namespace {

using kestrine::devsim::OnvifCamera;

class XOnvifProtocolTest : public ::testing::Test {
protected:
    // The palisade path is set before the camera starts and the protocol connects; admin with
    // secret is the login the simulated camera accepts, as the wrong-password cases show by
    // contrast.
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
    // Moving right at pan speed 1.0 leaves a positive pan on the camera, the pan that preset 3
    // later brings back.
    onvif_->PTZContinueMove(XPTZ_MOVE_RIGHT, ts_PTZSpeed{1.0f, 0.0f});
    auto state = camera_.state();
    EXPECT_GT(state.pan, 0.0f);
    EXPECT_EQ(state.pan_speed, 1.0f);
    onvif_->PTZContinueMoveStop();
    EXPECT_EQ(camera_.state().pan_speed, 0.0f);

    // The default camera keeps this preset under the token "3", the number asked for.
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
    // Focus near at 40 becomes a focus speed of -0.4: the value divided by 100, negative for near.
    onvif_->ImageFocus(XIMAGE_FOCUS_NEAR, 40);
    EXPECT_FLOAT_EQ(camera_.state().focus_speed, -0.4f);
    onvif_->ImageFocusStop();
    EXPECT_EQ(camera_.state().focus_speed, 0.0f);
}

TEST_F(XOnvifProtocolTest, ImagingSettingsCopyOnlyWhatTheInterfaceCarries) {
    // Only Brightness and Exposure with its mode and time are set; the other pointers stay null,
    // and mode 1 shows on the camera as MANUAL.
    auto change = std::make_shared<ImagingSettings>();
    change->Brightness = new float(70);
    change->Exposure = new Exposure;
    change->Exposure->Mode = 1;
    change->Exposure->ExposureTime = new float(2000);
    onvif_->SetImagingSettings(change);
    EXPECT_EQ(camera_.state().brightness, 70.0f);
    EXPECT_EQ(camera_.state().exposure_mode, "MANUAL");

    // The read-back also carries the camera's other values, such as contrast 50 and CrGain 100,
    // while MinExposureTime, MaxGain and NearLimit stay null.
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
    // Only the size is set; the encoding of -1 and the fields left out keep the camera's own
    // values, as frame rate 25 and GOV length 50 show.
    change->Encoding = -1;
    change->Width = 1280;
    change->Height = 720;
    onvif_->SetVideoEncoderConfiguration(change);
    const auto state = camera_.state();
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(state.height, 720);
    EXPECT_EQ(state.frame_rate, 25);  // kept
    EXPECT_EQ(state.gov_length, 50);

    // The options list three H264 resolutions, the third 640 wide, with a bitrate range up to
    // 8192, and JPEG comes back null.
    const auto options = onvif_->GetVideoEncoderConfigurationOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->QualityRange->Max, 10);
    ASSERT_NE(options->H264, nullptr);
    EXPECT_EQ(options->H264->ResolutionsCount, 3);
    EXPECT_EQ(options->H264->Resolutions[2].Width, 640);
    EXPECT_EQ(options->H264->BitrateRange->Max, 8192);
    EXPECT_EQ(options->JPEG, nullptr);
}

// Each look-up failure prints its message followed by a blank line; the encoder configuration
// prints the imaging look-up's message, while the options call returns null without printing.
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

// Each fault is set on the running camera in turn; the last case, Fault::None, shows both calls
// pass without a message once the camera answers normally again.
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
        // A null change still goes through the imaging look-up, so its failure message is printed.
        EXPECT_EQ(Printed([&] { onvif_->SetVideoEncoderConfiguration(nullptr); }), c.imaging);
    }
}

// Each parameter is a clock offset in seconds and whether the camera asks for HTTP digest; both go
// into options_ before the base SetUp starts the camera.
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

// Offsets of zero, two hours behind, 400 days ahead, and an hour ahead with digest.
INSTANTIATE_TEST_SUITE_P(ClockAndDigest, XOnvifAuthenticationTest,
                         ::testing::Values(std::make_pair(0, false), std::make_pair(-7200, false),
                                           std::make_pair(86400 * 400, false),
                                           std::make_pair(3600, true)));

}  // namespace

namespace {

// A camera of its own for tests that need another kind than the fixture's.
class XOnvifCameraKindsTest : public ::testing::Test {
protected:
    // Only the palisade path is set here; each test starts its own cameras.
    void SetUp() override { XOnvifProtocol::set_palisade_path(KESTRINE_PALISADE_PATH); }
    // The singleton keeps its profile and timeouts across tests, so the profile is cleared and the
    // timeouts are set to 3000 and 8000, undoing tests such as the one that shortens them.
    void TearDown() override {
        onvif_->Destroy();
        onvif_->set_profile("");
        onvif_->set_timeouts(3000, 8000);
    }
    // A camera that fails to start ends this helper before it connects; the fatal assertion
    // returns only from the helper, not from the calling test.
    void Start(OnvifCamera& camera, const OnvifCamera::Options& options,
               const char* password = "secret") {
        ASSERT_TRUE(camera.Start(options));
        Connect(camera, password);
    }
    void Connect(OnvifCamera& camera, const char* password) {
        ts_InitInfo info;
        std::strncpy(info.address, camera.device_url().c_str(), sizeof(info.address) - 1);
        std::strncpy(info.user, "admin", sizeof(info.user) - 1);
        std::strncpy(info.password, password, sizeof(info.password) - 1);
        // The result of Init is not checked here; the tests read last_result after their first
        // operation.
        onvif_->Init(info);
    }
    template <typename F>
    std::string Printed(F operation) {
        testing::internal::CaptureStdout();
        operation();
        return testing::internal::GetCapturedStdout();
    }

    XOnvifProtocol* onvif_ = XOnvifProtocol::Get();
};

// The first GetImagingSettings lets the protocol learn how the camera authenticates; the five
// rounds of two operations that follow must cost exactly 10 requests, with no new challenge and no
// refusal.
TEST_F(XOnvifCameraKindsTest, OneRequestPerOperationOnceTheCameraIsKnown) {
    struct Case {
        const char* name;
        bool http_digest;
        bool ws_security;
    } cases[] = {{"WS-UsernameToken", false, true},
                 {"both", true, true},
                 {"HTTP digest only", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnvifCamera camera;
        OnvifCamera::Options options;
        options.http_digest = c.http_digest;
        options.ws_security = c.ws_security;
        Start(camera, options);
        ASSERT_NE(onvif_->GetImagingSettings(), nullptr);
        const OnvifCamera::State learned = camera.state();
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(onvif_->GetImagingSettings(), nullptr);
            onvif_->PTZContinueMoveStop();
            ASSERT_EQ(onvif_->last_result(), 0);
        }
        const OnvifCamera::State after = camera.state();
        // The digest challenge of the first operation is answered from then on.
        EXPECT_EQ(after.requests - learned.requests, 10);
        EXPECT_EQ(after.challenges, learned.challenges);
        EXPECT_EQ(after.refused, 0);
        // Every request carried a nonce of its own (the camera refuses a replayed one).
        if (c.ws_security) {
            // Equal sizes of the set and the list mean no nonce repeated, and the last check asks
            // for one nonce per recorded operation.
            std::set<std::string> distinct(after.ws_nonces.begin(), after.ws_nonces.end());
            EXPECT_EQ(distinct.size(), after.ws_nonces.size());
            EXPECT_EQ(after.ws_nonces.size(), after.operations.size());
        }
        // The next case starts a new camera, and this one goes out of scope at the end of the
        // iteration.
        onvif_->Destroy();
    }
}

TEST_F(XOnvifCameraKindsTest, AStaleNonceIsAnsweredByAuthenticatingAgain) {
    OnvifCamera camera;
    camera.set_fault(OnvifCamera::Fault::StaleNonce);  // each nonce lasts three requests
    OnvifCamera::Options options;
    options.http_digest = true;
    options.ws_security = false;
    Start(camera, options);
    // Ten look-ups outlast several three-request nonces, so the protocol must authenticate again
    // on its own; last_error names the failure if one fails.
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(onvif_->GetImagingSettings(), nullptr) << i << ": " << onvif_->last_error();
    }
    const OnvifCamera::State state = camera.state();
    EXPECT_EQ(state.refused, 0);
    EXPECT_GE(state.challenges, 3);
    // One answered challenge per expired nonce, nothing more.
    EXPECT_EQ(state.requests, static_cast<int>(state.operations.size()) + state.challenges + 1);
}

TEST_F(XOnvifCameraKindsTest, WhatWasKeptIsAskedAgainWhenTheLoginIsRefused) {
    OnvifCamera first;
    Start(first, OnvifCamera::Options());
    onvif_->PTZContinueMoveStop();
    ASSERT_EQ(onvif_->last_result(), 0);
    // The port is kept so the second camera listens where the protocol already points, without a
    // new Init.
    const uint16_t port = first.port();
    first.Stop();
    // The camera comes back on the same port with its clock an hour ahead: the kept clock
    // offset makes the login fail once, and the look-ups run again.
    OnvifCamera again;
    OnvifCamera::Options options;
    options.port = port;
    options.clock_offset = 3600;
    ASSERT_TRUE(again.Start(options));
    onvif_->PTZContinueMoveStop();
    EXPECT_EQ(onvif_->last_result(), 0) << onvif_->last_error();
    const OnvifCamera::State state = again.state();
    // Exactly one refusal, then the look-ups run again: three operations in all, GetCapabilities
    // first and Stop last.
    EXPECT_EQ(state.refused, 1);
    ASSERT_EQ(state.operations.size(), 3u);
    EXPECT_EQ(state.operations[0], "GetCapabilities");
    EXPECT_EQ(state.operations[2], "Stop");
}

// With numbered tokens the camera stores preset 4 under token 23 with the name "4"; setting
// returns 1, preset_token reports 23, and later calls address the preset by that token, so a goto
// with 4 fails with -4.
TEST_F(XOnvifCameraKindsTest, APresetIsReportedUnderTheTokenTheCameraChose) {
    OnvifCamera numbered;
    OnvifCamera::Options options;
    options.preset_tokens = OnvifCamera::PresetTokens::Numbered;
    Start(numbered, options);
    onvif_->PTZPresetOperation(XPTZ_PRESET_SET, 4);
    EXPECT_EQ(onvif_->last_result(), 1);
    EXPECT_EQ(onvif_->preset_token(), "23");
    EXPECT_EQ(numbered.state().preset_names.at("23"), "4");
    onvif_->PTZPresetOperation(XPTZ_PRESET_GOTO, 23);
    EXPECT_EQ(onvif_->last_result(), 0);
    // Set again over the token the camera has: stored where asked.
    onvif_->PTZPresetOperation(XPTZ_PRESET_SET, 23);
    EXPECT_EQ(onvif_->last_result(), 0);
    EXPECT_EQ(numbered.state().presets.size(), 1u);
    onvif_->PTZPresetOperation(XPTZ_PRESET_GOTO, 4);
    EXPECT_EQ(onvif_->last_result(), -4);
    EXPECT_EQ(onvif_->last_error(), "the parameter value is illegal");
    onvif_->Destroy();

    OnvifCamera uuid;
    options.preset_tokens = OnvifCamera::PresetTokens::Uuid;
    Start(uuid, options);
    // An empty token lets the camera choose one; its 36 characters are the length of a textual
    // UUID.
    ASSERT_TRUE(onvif_->SetPreset("door", ""));
    const std::string token = onvif_->preset_token();
    EXPECT_EQ(token.size(), 36u) << token;
    std::vector<ts_OnvifPreset> presets;
    ASSERT_TRUE(onvif_->GetPresets(&presets));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].token, token);
    EXPECT_EQ(presets[0].name, "door");
    EXPECT_TRUE(onvif_->GotoPreset(token));
    EXPECT_TRUE(onvif_->RemovePreset(token));
    EXPECT_TRUE(uuid.state().presets.empty());
    // The removed token is no longer accepted.
    EXPECT_FALSE(onvif_->GotoPreset(token));
}

// The result codes seen here: -3 for a missing service or a profile without PTZ, -2 for a refused
// login, -1 for an unknown profile, -5 for a closed port and -6 for no answer in time.
TEST_F(XOnvifCameraKindsTest, TheCamerasErrorKindsAreToldApart) {
    OnvifCamera fixed, blind, normal, silent;
    OnvifCamera::Options options;
    options.ptz = false;

    Start(fixed, options);
    EXPECT_EQ(Printed([&] { onvif_->PTZContinueMoveStop(); }), "get ptz capabilities failed.\n\n");
    EXPECT_EQ(onvif_->last_result(), -3);
    EXPECT_EQ(onvif_->last_error(), "the camera has no PTZ service");
    EXPECT_NE(onvif_->GetImagingSettings(), nullptr);  // the rest still works

    options = OnvifCamera::Options();
    options.imaging = false;
    Start(blind, options);
    EXPECT_EQ(onvif_->GetImagingSettings(), nullptr);
    EXPECT_EQ(onvif_->last_result(), -3);
    EXPECT_NE(onvif_->GetVideoEncoderConfiguration(), nullptr);

    // The same camera is first reached with a wrong password, then connected again with the right
    // one.
    Start(normal, OnvifCamera::Options(), "wrong");
    onvif_->PanGotoHomePosition();
    EXPECT_EQ(onvif_->last_result(), -2);
    EXPECT_EQ(onvif_->last_error(), "Sender not Authorized");

    Connect(normal, "secret");
    onvif_->set_profile("profile_2");  // a profile without PTZ configuration
    onvif_->PTZContinueMoveStop();
    EXPECT_EQ(onvif_->last_result(), -3);
    const auto sub = onvif_->GetVideoEncoderConfiguration();
    ASSERT_NE(sub, nullptr);
    // profile_2's encoder is 640 wide, unlike the 1920 of profile_1.
    EXPECT_EQ(sub->Width, 640);
    onvif_->set_profile("nope");
    EXPECT_EQ(onvif_->GetVideoEncoderConfiguration(), nullptr);
    EXPECT_EQ(onvif_->last_result(), -1);
    EXPECT_EQ(onvif_->last_error(), "the camera has no profile nope");
    onvif_->set_profile("");

    // The closed port is only printed if the expectation fails.
    const uint16_t closed = normal.port();
    normal.Stop();
    onvif_->PanGotoHomePosition();
    EXPECT_EQ(onvif_->last_result(), -5) << closed << " " << onvif_->last_error();

    silent.set_fault(OnvifCamera::Fault::Silence);
    // Of the two timeouts, the second, 300, is the one named in the error message.
    onvif_->set_timeouts(200, 300);
    Start(silent, OnvifCamera::Options());
    onvif_->PanGotoHomePosition();
    EXPECT_EQ(onvif_->last_result(), -6);
    EXPECT_EQ(onvif_->last_error(), "no answer within 300 ms");
}

TEST_F(XOnvifCameraKindsTest, TellsWhatTheCameraIsAndStreams) {
    OnvifCamera camera;
    Start(camera, OnvifCamera::Options());
    ts_OnvifDeviceInformation info;
    ASSERT_TRUE(onvif_->GetDeviceInformation(&info));
    // The simulated camera reports itself as Kestrine with serial SIM0001 and two profiles, of
    // which only the first has PTZ.
    EXPECT_EQ(info.manufacturer, "Kestrine");
    EXPECT_EQ(info.serial_number, "SIM0001");
    std::vector<ts_OnvifProfile> profiles;
    ASSERT_TRUE(onvif_->GetProfiles(&profiles));
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].token, "profile_1");
    EXPECT_EQ(profiles[0].encoding, 2);
    EXPECT_EQ(profiles[0].width, 1920);
    EXPECT_TRUE(profiles[0].ptz);
    EXPECT_EQ(profiles[1].name, "subStream");
    EXPECT_FALSE(profiles[1].ptz);
    std::string uri;
    ASSERT_TRUE(onvif_->GetStreamUri(&uri));
    // The stream URI uses the default profile_1; after set_profile the snapshot URI names
    // profile_2 and the camera's own port.
    EXPECT_EQ(uri, "rtsp://127.0.0.1:554/stream/profile_1");
    onvif_->set_profile("profile_2");
    ASSERT_TRUE(onvif_->GetSnapshotUri(&uri));
    EXPECT_EQ(uri, "http://127.0.0.1:" + std::to_string(camera.port()) +
                       "/onvif/snapshot.jpg?profile=profile_2");
    ts_OnvifImagingOptions options;
    ASSERT_TRUE(onvif_->GetImagingOptions(&options));
    EXPECT_TRUE(options.brightness.present);
    EXPECT_EQ(options.exposure_time.max, 40000.0f);
    EXPECT_TRUE(options.sharpness.present);
}

}  // namespace
