// `kestrine camera` against the simulated ONVIF camera on 127.0.0.1: every action changes what
// it should and nothing else, the getters print what the camera holds, and refusals, silence
// and bad usage end with their exit statuses.

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OnvifCamera.h"
#include "support/Command.h"

using kestrine::devsim::OnvifCamera;
using kestrine::test::Capture;
using kestrine::test::CommandOutput;

namespace {

// Each test starts with a fresh simulated camera. Restart may be called again inside a test to
// reset state or to give the camera a fault or different options.
class CameraCommandTest : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    // A camera in its initial state.
    void Restart(OnvifCamera::Fault fault = OnvifCamera::Fault::None,
                 const OnvifCamera::Options& options = OnvifCamera::Options()) {
        // The new camera is built first, and this assignment destroys the previous one before the
        // new one is started.
        camera_ = std::make_unique<OnvifCamera>();
        camera_->set_fault(fault);
        // A camera that cannot start fails the test here. Because this is a helper, the fatal
        // assertion ends only Restart, not the calling test.
        ASSERT_TRUE(camera_->Start(options));
    }

    // The tool with the camera's address and the given credentials; standard error kept when
    // asked.
    CommandOutput Tool(const std::string& arguments, const std::string& password = "secret",
                       bool with_errors = false) {
        const std::string command = std::string(KESTRINE_TOOL) + " camera --address " +
                                    camera_->device_url() + " --user admin --password " + password +
                                    " " + arguments;
        // The subshell with 2>&1 folds standard error into standard output before Capture appends
        // its own 2>/dev/null, which then has nothing left to discard.
        return Capture(with_errors ? "(" + command + " 2>&1)" : command);
    }
    void Ok(const std::string& arguments) {
        const CommandOutput out = Tool(arguments);
        // Prints the arguments and everything the tool said, the only clue when a setup step
        // fails; as in Restart, the assertion ends only this helper.
        ASSERT_EQ(out.status, 0) << arguments << ": " << out.text;
    }
    static Json::Value Parse(const std::string& text) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(text);
        // A parse error is recorded as non-fatal, so the test goes on with the value as far as it
        // was read and later expectations show what was missing.
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
        return value;
    }

    std::unique_ptr<OnvifCamera> camera_;
};

// One action under test: the steps in before set up state, then arguments runs, and check inspects
// the camera's state afterwards.
struct ActionCase {
    const char* arguments;
    std::vector<const char*> before;  // run first, each must succeed
    std::function<void(const OnvifCamera::State&)> check;
};

TEST_F(CameraCommandTest, EachActionChangesOnlyWhatItNames) {
    using State = OnvifCamera::State;
    // A default-constructed State supplies the initial values that untouched fields must keep.
    const OnvifCamera::State initial;
    const std::vector<ActionCase> cases = {
        {"ptz move right --speed 0.8",
         {},
         [](const State& s) {
             EXPECT_FLOAT_EQ(s.pan_speed, 0.8f);
             // Moving right touches only pan; tilt must stay at zero.
             EXPECT_EQ(s.tilt_speed, 0.0f);
         }},
        {"ptz move up-left",
         {},
         [](const State& s) {
             // Without --speed the tool moves at 0.5; up-left gives a negative pan speed and a
             // positive tilt speed.
             EXPECT_FLOAT_EQ(s.pan_speed, -0.5f);
             EXPECT_FLOAT_EQ(s.tilt_speed, 0.5f);
         }},
        {"ptz move zoom-out --speed 0.25",
         {},
         [](const State& s) {
             // Zoom-out makes the zoom speed negative: --speed 0.25 becomes -0.25.
             EXPECT_FLOAT_EQ(s.zoom_speed, -0.25f);
             EXPECT_EQ(s.pan_speed, 0.0f);
         }},
        {"ptz stop",
         {"ptz move down-right --speed 1"},
         [](const State& s) {
             EXPECT_EQ(s.pan_speed, 0.0f);
             EXPECT_EQ(s.tilt_speed, 0.0f);
             // A nonzero pan proves the earlier move really ran, so the zero speeds are not just
             // the initial state.
             EXPECT_NE(s.pan, 0.0f);  // the move did happen
         }},
        {"preset set 4",
         {"ptz move right --speed 1"},
         [](const State& s) {
             ASSERT_EQ(s.presets.count("4"), 1u);
             // The preset keeps the position at the moment it was set; its first element is
             // compared with the current pan.
             EXPECT_FLOAT_EQ(s.presets.at("4")[0], s.pan);
         }},
        {"preset goto 4",
         {"ptz move right --speed 1", "preset set 4", "home"},
         [](const State& s) { EXPECT_FLOAT_EQ(s.pan, 0.1f); }},
        {"preset remove 4",
         {"preset set 4", "preset set 5"},
         [](const State& s) {
             // Removing 4 must leave the other preset, 5, in place.
             EXPECT_EQ(s.presets.count("4"), 0u);
             EXPECT_EQ(s.presets.count("5"), 1u);
         }},
        {"home",
         {"ptz move up-right --speed 1"},
         [](const State& s) {
             // home brings pan and tilt back to zero after a move away from the origin.
             EXPECT_EQ(s.pan, 0.0f);
             EXPECT_EQ(s.tilt, 0.0f);
         }},
        {"focus near --speed 20",
         {},
         [](const State& s) { EXPECT_FLOAT_EQ(s.focus_speed, -0.2f); }},
        {"focus far", {}, [](const State& s) { EXPECT_FLOAT_EQ(s.focus_speed, 0.5f); }},
        {"focus stop", {"focus far"}, [](const State& s) { EXPECT_EQ(s.focus_speed, 0.0f); }},
        {"imaging set --brightness 70",
         {},
         [&initial](const State& s) {
             // Only brightness changes; every other imaging field must equal its initial value.
             EXPECT_EQ(s.brightness, 70.0f);
             EXPECT_EQ(s.contrast, initial.contrast);
             EXPECT_EQ(s.color_saturation, initial.color_saturation);
             EXPECT_EQ(s.sharpness, initial.sharpness);
             EXPECT_EQ(s.exposure_mode, initial.exposure_mode);
         }},
        {"imaging set --contrast 30 --sharpness 10 --saturation 45.5",
         {},
         [&initial](const State& s) {
             // Several options in one call are all applied, including a fractional saturation of
             // 45.5.
             EXPECT_EQ(s.contrast, 30.0f);
             EXPECT_EQ(s.sharpness, 10.0f);
             EXPECT_EQ(s.color_saturation, 45.5f);
             EXPECT_EQ(s.brightness, initial.brightness);
         }},
        {"imaging set --exposure-time 2000",
         {"imaging set --exposure-mode manual"},
         [&initial](const State& s) {
             EXPECT_EQ(s.exposure_mode, "MANUAL");  // the camera's mode is kept
             EXPECT_EQ(s.exposure_time, 2000.0f);
             EXPECT_EQ(s.gain, initial.gain);
         }},
        {"imaging set --white-balance manual --cr-gain 120 --focus-mode manual",
         {},
         [&initial](const State& s) {
             // The lower-case manual given on the command line is stored by the camera as MANUAL.
             EXPECT_EQ(s.white_balance_mode, "MANUAL");
             EXPECT_EQ(s.cr_gain, 120.0f);
             EXPECT_EQ(s.cb_gain, initial.cb_gain);
             EXPECT_EQ(s.focus_mode, "MANUAL");
             EXPECT_EQ(s.exposure_mode, initial.exposure_mode);
         }},
        {"encoder set --frame-rate 15 --bitrate 2048",
         {},
         [&initial](const State& s) {
             // Only frame rate and bitrate change; resolution, quality, GOV length and encoding
             // must stay as they were.
             EXPECT_EQ(s.frame_rate, 15);
             EXPECT_EQ(s.bitrate, 2048);
             EXPECT_EQ(s.width, initial.width);
             EXPECT_EQ(s.height, initial.height);
             EXPECT_EQ(s.quality, initial.quality);
             EXPECT_EQ(s.gov_length, initial.gov_length);
             EXPECT_EQ(s.encoding, initial.encoding);
         }},
        {"encoder set --width 1280 --height 720 --gov-length 25 --quality 7",
         {},
         [&initial](const State& s) {
             // A resolution change takes both width and height together, here 1280x720, alongside
             // GOV length and quality.
             EXPECT_EQ(s.width, 1280);
             EXPECT_EQ(s.height, 720);
             EXPECT_EQ(s.gov_length, 25);
             EXPECT_EQ(s.quality, 7);
             EXPECT_EQ(s.frame_rate, initial.frame_rate);
             EXPECT_EQ(s.encoding, initial.encoding);
         }},
    };
    // Each case restarts the camera, so no state from the previous case leaks in.
    for (const ActionCase& c : cases) {
        // Tags every failure in this iteration with the case's arguments.
        SCOPED_TRACE(c.arguments);
        Restart();
        // Setup steps go through Ok, so a failing step is reported with its own arguments and
        // output.
        for (const char* step : c.before) Ok(step);
        const CommandOutput out = Tool(c.arguments);
        EXPECT_EQ(out.status, 0) << out.text;
        const std::string action(c.arguments);
        // The expected line is the action up to the first option, followed by ': ok'. For 'ptz
        // move right --speed 0.8' that is 'ptz move right: ok'. For 'preset set 4', which has no
        // option, find returns npos and substr keeps the whole string.
        EXPECT_EQ(out.text, action.substr(0, action.find(" --")) + ": ok\n");
        c.check(camera_->state());
    }
}

TEST_F(CameraCommandTest, ImagingGetShowsTheCamerasValuesPlainAndAsJson) {
    // Sets brightness 61 and Cb gain 90, so the getter can be matched against known values.
    Ok("imaging set --brightness 61 --white-balance manual --cb-gain 90");

    const CommandOutput plain = Tool("imaging get");
    ASSERT_EQ(plain.status, 0);
    // Each row is a label padded to 23 characters followed by the value. The rows are searched
    // for, so their order and any other rows do not matter.
    for (const char* row : {"brightness             61\n", "contrast               50\n",
                            "exposure mode          AUTO\n", "exposure time          10000\n",
                            "focus mode             AUTO\n", "white balance          MANUAL\n",
                            "white balance Cb gain  90\n"}) {
        EXPECT_NE(plain.text.find(row), std::string::npos) << row << " in\n" << plain.text;
    }

    const CommandOutput json = Tool("imaging get --json");
    ASSERT_EQ(json.status, 0);
    const Json::Value v = Parse(json.text);
    // Exposure, focus and white balance are nested objects in the JSON form, while brightness and
    // saturation sit at the top level.
    EXPECT_EQ(v["brightness"].asFloat(), 61.0f);
    EXPECT_EQ(v["colorSaturation"].asFloat(), 50.0f);
    EXPECT_EQ(v["exposure"]["mode"].asString(), "AUTO");
    EXPECT_EQ(v["exposure"]["exposureTime"].asFloat(), 10000.0f);
    EXPECT_EQ(v["focus"]["autoFocusMode"].asString(), "AUTO");
    EXPECT_EQ(v["whiteBalance"]["mode"].asString(), "MANUAL");
    EXPECT_EQ(v["whiteBalance"]["cbGain"].asFloat(), 90.0f);
    // The library reads no sharpness back: nothing is made up for it.
    EXPECT_FALSE(v.isMember("sharpness"));
}

TEST_F(CameraCommandTest, EncoderGetAndOptionsPlainAndAsJson) {
    // Sets a frame rate of 12, so the getter's row can be matched against a known value.
    Ok("encoder set --frame-rate 12");

    const CommandOutput plain = Tool("encoder get");
    ASSERT_EQ(plain.status, 0);
    // The bitrate row carries its unit, kbit/s, while the JSON form gives the bare number as
    // bitrateLimit.
    for (const char* row : {"encoding               H264\n", "resolution             1920x1080\n",
                            "frame rate             12\n", "bitrate                4096 kbit/s\n",
                            "gov length             50\n"}) {
        EXPECT_NE(plain.text.find(row), std::string::npos) << row << " in\n" << plain.text;
    }
    const CommandOutput json = Tool("encoder get --json");
    ASSERT_EQ(json.status, 0);
    const Json::Value encoder = Parse(json.text);
    EXPECT_EQ(encoder["encoding"].asString(), "H264");
    EXPECT_EQ(encoder["width"].asInt(), 1920);
    EXPECT_EQ(encoder["height"].asInt(), 1080);
    EXPECT_EQ(encoder["frameRate"].asInt(), 12);
    EXPECT_EQ(encoder["quality"].asInt(), 5);
    EXPECT_EQ(encoder["bitrateLimit"].asInt(), 4096);
    EXPECT_EQ(encoder["govLength"].asInt(), 50);

    const CommandOutput options_plain = Tool("encoder options");
    ASSERT_EQ(options_plain.status, 0);
    // Plain options show ranges as min..max, and per-encoding rows are prefixed with the
    // encoding's name.
    for (const char* row :
         {"quality                1..10\n", "H264 resolutions       1920x1080 1280x720 640x360\n",
          "H264 bitrate           256..8192\n"}) {
        EXPECT_NE(options_plain.text.find(row), std::string::npos) << row << " in\n"
                                                                   << options_plain.text;
    }
    const CommandOutput options_json = Tool("encoder options --json");
    ASSERT_EQ(options_json.status, 0);
    const Json::Value options = Parse(options_json.text);
    // In JSON each range is an object with min and max.
    EXPECT_EQ(options["qualityRange"]["min"].asInt(), 1);
    EXPECT_EQ(options["qualityRange"]["max"].asInt(), 10);
    // Per-encoding options sit under the encoding's name; the third resolution is 640x360, in the
    // same order as the plain row.
    const Json::Value& h264 = options["H264"];
    ASSERT_EQ(h264["resolutions"].size(), 3u);
    EXPECT_EQ(h264["resolutions"][2]["width"].asInt(), 640);
    EXPECT_EQ(h264["resolutions"][2]["height"].asInt(), 360);
    EXPECT_EQ(h264["govLengthRange"]["max"].asInt(), 300);
    EXPECT_EQ(h264["frameRateRange"]["max"].asInt(), 30);
    EXPECT_EQ(h264["bitrateRange"]["min"].asInt(), 256);
}

TEST_F(CameraCommandTest, ActionsReportAsJsonWhenAsked) {
    // --json after an action prints an object naming the action and its result, instead of the ':
    // ok' line.
    const CommandOutput out = Tool("preset set 2 --json");
    ASSERT_EQ(out.status, 0);
    const Json::Value v = Parse(out.text);
    EXPECT_EQ(v["action"].asString(), "preset set 2");
    EXPECT_EQ(v["result"].asString(), "ok");
}

TEST_F(CameraCommandTest, AnOperationTheCameraRefusesFails) {
    // The look-ups succeed; the camera answers the preset request itself with a fault.
    const CommandOutput out = Tool("preset goto 9", "secret", true);
    // Exit status 1 marks a failure that came from the camera or the connection, unlike 2 for bad
    // usage.
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("did not carry out preset goto 9"), std::string::npos) << out.text;
}

TEST_F(CameraCommandTest, WrongPasswordFailsWithAClearMessageAndChangesNothing) {
    for (const char* action :
         {"ptz move left", "preset set 1", "focus far", "imaging get", "imaging set --brightness 1",
          "encoder get", "encoder set --quality 2", "encoder options"}) {
        SCOPED_TRACE(action);
        // Standard error is kept so the message can be checked.
        const CommandOutput out = Tool(action, "wrong", true);
        EXPECT_EQ(out.status, 1);
        EXPECT_NE(out.text.find("refused the login (Sender not Authorized): check --user and "
                                "--password"),
                  std::string::npos)
            << out.text;
        // Exactly one newline: a refused login produces a single error line and nothing else.
        EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1) << out.text;
    }
    // The state is read after all the failed attempts, so one set of checks covers every action in
    // the list.
    const OnvifCamera::State state = camera_->state();
    // refused counts the login refusals the camera saw, which proves the requests did reach it.
    EXPECT_GT(state.refused, 0);
    EXPECT_EQ(state.pan_speed, 0.0f);
    EXPECT_TRUE(state.presets.empty());
    EXPECT_EQ(state.brightness, OnvifCamera::State().brightness);
    EXPECT_EQ(state.quality, OnvifCamera::State().quality);
}

TEST_F(CameraCommandTest, ASilentCameraFailsWithinTheTimeout) {
    // With the Silence fault the camera gives no answer, so only --timeout 500 ends the command.
    Restart(OnvifCamera::Fault::Silence);
    const CommandOutput out = Tool("ptz stop --timeout 500", "secret", true);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("did not answer within 500 ms"), std::string::npos) << out.text;
}

TEST_F(CameraCommandTest, NoCameraAtTheAddressFails) {
    // A port bound but not listening refuses connections.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Port 0 asks the kernel for a free port, which getsockname reads back.
    sockaddr_in address = kestrine::test::Ipv4Address("127.0.0.1", 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const CommandOutput out =
        Capture("(" + std::string(KESTRINE_TOOL) + " camera --address http://127.0.0.1:" +
                std::to_string(ntohs(address.sin_port)) + "/onvif/device_service home 2>&1)");
    // The socket stays bound until the tool has run, so no other listener can take the port and
    // answer.
    close(fd);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("could not be reached"), std::string::npos) << out.text;
}

TEST_F(CameraCommandTest, ARefusedChangeShowsTheCamerasReason) {
    // The simulated camera takes H264 and JPEG only; the sub stream's encoder is fixed.
    CommandOutput out = Tool("encoder set --encoding mpeg4", "secret", true);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("did not carry out encoder set: MPEG4 encoding is not offered"),
              std::string::npos)
        << out.text;
    // The refused change leaves the camera's encoding as it was.
    EXPECT_EQ(camera_->state().encoding, "H264");
    // --profile comes before the subcommand and selects which profile the command addresses.
    out = Tool("--profile profile_2 encoder set --quality 4", "secret", true);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("did not carry out encoder set: the sub stream's configuration is "
                            "fixed"),
              std::string::npos)
        << out.text;
}

TEST_F(CameraCommandTest, BadUsageExitsWithTwoAndTouchesNoCamera) {
    // Exit status 2 is for bad usage. The list covers missing words, unknown words, out-of-range
    // speeds, unparsable numbers and an unloadable library.
    for (const char* arguments :
         {"", "ptz", "ptz move", "ptz move sideways", "ptz move up --speed 2", "preset goto",
          "preset jump 3", "preset goto -1", "focus near --speed 0", "focus closer", "imaging set",
          "imaging set --brightness bright", "encoder set", "encoder set --width 0",
          "encoder set --encoding h265", "imaging", "encoder",
          "--palisade /nonexistent/libpalisade.so home"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Tool(arguments).status, 2);
    }
    // Without an address, and with one too long for the library.
    EXPECT_EQ(Capture(std::string(KESTRINE_TOOL) + " camera home").status, 2);
    EXPECT_EQ(Capture(std::string(KESTRINE_TOOL) + " camera --address http://127.0.0.1/" +
                      std::string(200, 'a') + " home")
                  .status,
              2);
    // No operation at all reached the camera, not even a look-up.
    EXPECT_TRUE(camera_->state().operations.empty());
}

TEST_F(CameraCommandTest, TheCamerasErrorsAreToldApart) {
    // fixed lacks the PTZ service and blind lacks the imaging service; the remaining cases use a
    // full camera.
    OnvifCamera::Options fixed, blind;
    fixed.ptz = false;
    blind.imaging = false;
    const struct {
        OnvifCamera::Options options;
        const char* action;
        const char* said;
    } cases[] = {
        {fixed, "ptz move left", "does not support ptz move left (the camera has no PTZ service)"},
        {fixed, "ptz preset list", "does not support ptz preset list"},
        {blind, "imaging get", "does not support imaging get (the camera has no imaging service)"},
        {blind, "focus far", "does not support focus far"},
        {OnvifCamera::Options(), "preset goto 9",
         "did not carry out preset goto 9: the parameter value is illegal"},
        {OnvifCamera::Options(), "--profile profile_2 ptz stop",
         "does not support ptz stop (the profile has no PTZ configuration)"},
        {OnvifCamera::Options(), "--profile nope encoder get",
         "gave no usable answer to encoder get (the camera has no profile nope)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Restarts with each case's options, replacing the camera made by SetUp or by the previous
        // case.
        Restart(OnvifCamera::Fault::None, c.options);
        const CommandOutput out = Tool(c.action, "secret", true);
        EXPECT_EQ(out.status, 1);
        EXPECT_NE(out.text.find(c.said), std::string::npos) << out.text;
        // Each error message is a single line.
        EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1) << out.text;
    }
}

TEST_F(CameraCommandTest, PresetsAreKeptByTheTokenTheCameraChose) {
    OnvifCamera::Options options;
    // With numbered tokens the camera chooses its own token for a preset; here it picks 23 for the
    // name 4.
    options.preset_tokens = OnvifCamera::PresetTokens::Numbered;
    Restart(OnvifCamera::Fault::None, options);
    CommandOutput out = Tool("preset set 4");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.text, "preset set 4: the camera stored it as preset 23 (use that to go to it)\n");
    Ok("ptz move right");
    // Going to 23 after a move right must bring pan back to 0, the position saved before the move.
    Ok("ptz preset goto 23");
    EXPECT_EQ(camera_->state().pan, 0.0f);
    out = Tool("ptz preset list");
    // The list shows the camera's token, 23, then the name 4 that was asked for.
    EXPECT_EQ(out.text, "23                     4\n");

    // With Uuid tokens the token cannot be predicted, so it is read from the JSON reply and used
    // in the later steps.
    options.preset_tokens = OnvifCamera::PresetTokens::Uuid;
    Restart(OnvifCamera::Fault::None, options);
    out = Tool("ptz preset set door --json");
    ASSERT_EQ(out.status, 0) << out.text;
    const Json::Value set = Parse(out.text);
    EXPECT_EQ(set["result"].asString(), "stored under another token");
    const std::string token = set["token"].asString();
    // preset_names maps the camera's token to the given name, door.
    EXPECT_EQ(camera_->state().preset_names.at(token), "door");
    Ok("ptz preset goto " + token);
    const Json::Value list = Parse(Tool("ptz preset list --json").text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["token"].asString(), token);
    EXPECT_EQ(list[0]["name"].asString(), "door");
    Ok("ptz preset remove " + token);
    EXPECT_TRUE(camera_->state().presets.empty());
    // An empty preset list prints as an empty JSON array.
    EXPECT_EQ(Tool("ptz preset list --json").text, "[]\n");
}

TEST_F(CameraCommandTest, ValuesOutsideTheCamerasRangesAreNotSent) {
    const struct {
        const char* action;
        const char* said;
    } cases[] = {
        {"imaging set --brightness 150", "--brightness 150 is outside the camera's range 0..100"},
        {"imaging set --white-balance manual --cr-gain -3",
         "--cr-gain -3 is outside the camera's range 0..255"},
        {"encoder set --bitrate 100000", "--bitrate 100000 is outside the camera's range 256..8192"},
        {"encoder set --quality 11", "--quality 11 is outside the camera's range 1..10"},
        {"encoder set --width 1000 --height 500",
         "1000x500 is not among the camera's resolutions (1920x1080 1280x720 640x360)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const CommandOutput out = Tool(c.action, "secret", true);
        // Values outside a range the camera advertises fail as bad usage, with status 2 like other
        // argument errors.
        EXPECT_EQ(out.status, 2);
        EXPECT_NE(out.text.find(c.said), std::string::npos) << out.text;
    }
    // No operation whose name starts with Set may have reached the camera; rfind from position 0
    // tests for that prefix.
    for (const std::string& operation : camera_->state().operations) {
        EXPECT_EQ(operation.rfind("Set", 0), std::string::npos) << operation;
    }
}

TEST_F(CameraCommandTest, InventoryPlainAndAsJson) {
    CommandOutput out = Tool("info");
    ASSERT_EQ(out.status, 0);
    // The plain inventory is compared whole, so its row order and padding are fixed.
    EXPECT_EQ(out.text,
              "manufacturer           Kestrine\nmodel                  DEVSIM-PTZ\n"
              "firmware               1.0\nserial number          SIM0001\n"
              "hardware id            1\n");
    Json::Value v = Parse(Tool("info --json").text);
    EXPECT_EQ(v["model"].asString(), "DEVSIM-PTZ");
    EXPECT_EQ(v["serialNumber"].asString(), "SIM0001");

    out = Tool("profiles");
    // Columns are padded; profile_1 is the H264 main stream at 1920x1080 with PTZ.
    EXPECT_NE(out.text.find("profile_1            mainStream           H264     1920x1080   yes\n"),
              std::string::npos)
        << out.text;
    v = Parse(Tool("profiles --json").text);
    // There are two profiles: the second, profile_2, is a JPEG stream 640 wide with no PTZ.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1]["token"].asString(), "profile_2");
    EXPECT_EQ(v[1]["encoding"].asString(), "JPEG");
    EXPECT_EQ(v[1]["width"].asInt(), 640);
    EXPECT_FALSE(v[1]["ptz"].asBool());

    // Without --profile the command uses profile_1.
    EXPECT_EQ(Tool("stream-uri").text, "rtsp://127.0.0.1:554/stream/profile_1\n");
    v = Parse(Tool("--profile profile_2 snapshot-uri --json").text);
    EXPECT_EQ(v["profile"].asString(), "profile_2");
    // The snapshot URI uses the camera's own HTTP port, so it is built from port().
    EXPECT_EQ(v["uri"].asString(), "http://127.0.0.1:" + std::to_string(camera_->port()) +
                                       "/onvif/snapshot.jpg?profile=profile_2");
    v = Parse(Tool("--profile profile_2 encoder get --json").text);
    EXPECT_EQ(v["width"].asInt(), 640);
    EXPECT_EQ(v["encoding"].asString(), "JPEG");
}

TEST_F(CameraCommandTest, AMoveForSomeTimeStopsByItself) {
    // --for 0.1 makes the tool move for 0.1 s and then send the stop itself.
    const CommandOutput out = Tool("ptz move right --for 0.1");
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "ptz move right for 0.1 s, then stop: ok\n");
    const OnvifCamera::State state = camera_->state();
    // Pan grew during the move, and the speed is back to zero afterwards.
    EXPECT_GT(state.pan, 0.0f);
    EXPECT_EQ(state.pan_speed, 0.0f);
    ASSERT_GE(state.operations.size(), 2u);
    // The last two operations must be ContinuousMove and then Stop, in that order.
    EXPECT_EQ(state.operations[state.operations.size() - 2], "ContinuousMove");
    EXPECT_EQ(state.operations.back(), "Stop");
}

}  // namespace
