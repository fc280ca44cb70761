// kestrine camera: pan, tilt and zoom, presets, home and focus.

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <tuple>
#include <vector>

#include "CameraCommand.h"
#include "CameraOutput.h"
#include "Kestrine/devices/XOnvifProtocol.h"
#include "TerminalText.h"
#include "UvcCameraActions.h"

namespace kestrine::tool {

namespace {

// Pairs a word accepted on the command line with the protocol's move. registerPtz builds the
// allowed words from kDirections and runPtz maps the chosen word back through the same table, so
// one entry here serves both.
struct Direction {
    const char* name;
    XPTZContinuousMoveAction action;
};

const Direction kDirections[] = {
    {"up", XPTZ_MOVE_UP},
    {"down", XPTZ_MOVE_DOWN},
    {"left", XPTZ_MOVE_LEFT},
    {"right", XPTZ_MOVE_RIGHT},
    {"up-left", XPTZ_MOVE_UP_LEFT},
    {"up-right", XPTZ_MOVE_UP_RIGHT},
    {"down-left", XPTZ_MOVE_DOWN_LEFT},
    {"down-right", XPTZ_MOVE_DOWN_RIGHT},
    {"zoom-in", XPTZ_ZOOM_IN},
    {"zoom-out", XPTZ_ZOOM_OUT},
};

// A preset number the camera interface carries (digits only, within int32).
bool presetNumber(const std::string& text, int32_t* number) {
    // At most nine digits are accepted, so the largest number, 999999999, fits in int32 and stol
    // cannot overflow. Empty text or any non-digit returns false, and the preset is then used as a
    // token. Leading zeros are accepted: "007" gives 7.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *number = static_cast<int32_t>(std::stol(text));
    return true;
}

}  // namespace

// Builds the ptz subcommands, the preset command in two places, and home and focus. Each leaf ties
// a subcommand to the Action that runPtz or runPreset later dispatches on, and its options write
// into members of this command.
void CameraCommand::registerPtz(CLI::App* camera) {
    CLI::App* ptz = camera->add_subcommand("ptz", "Pan, tilt and zoom, and presets");
    // fallthrough lets options of the parent command be given after the subcommand;
    // require_subcommand(1) makes a bare ptz a usage error.
    ptz->fallthrough();
    ptz->require_subcommand(1);
    std::vector<std::string> directions;
    for (const Direction& direction : kDirections) directions.push_back(direction.name);
    CLI::App* move = leaf(ptz, "move", "Start a continuous move (until ptz stop, or for --for)",
                          Action::PtzMove);
    move->add_option("direction", direction_, "up, down, left, right, up-left, ..., zoom-out")
        ->required()
        ->check(CLI::IsMember(directions));
    // capture_default_str shows the member's starting value in the help text.
    move->add_option("--speed", speed_, "Speed, above 0 and at most 1")
        ->check(CLI::Range(0.001, 1.0))
        ->capture_default_str();
    // runPtz treats a value at or below 0 as no timed stop; this range keeps any value given here
    // above that.
    move->add_option("--for", move_seconds_, "Stop by itself after this many seconds")
        ->check(CLI::Range(0.01, 3600.0));
    leaf(ptz, "stop", "Stop moving", Action::PtzStop);
    // The moves of a UVC camera, one axis at a time.
    std::vector<std::string> axes(std::begin(kUvcAxes), std::end(kUvcAxes));
    // Both subcommands write the same axis_ and axis_value_ members. Only one of them runs per
    // invocation, since ptz requires exactly one subcommand.
    for (const auto& [name, help, action] :
         {std::make_tuple("absolute", "Set an axis (UVC; exposure in log2 seconds)",
                          Action::PtzAbsolute),
          std::make_tuple("relative", "Move an axis by a step (UVC)", Action::PtzRelative)}) {
        CLI::App* axis = leaf(ptz, name, help, action);
        axis->add_option("axis", axis_, "pan, tilt, zoom, exposure, iris or focus")
            ->required()
            ->check(CLI::IsMember(axes));
        axis->add_option("value", axis_value_, "The value")->required();
    }
    leaf(ptz, "get", "Show the axes (UVC)", Action::PtzGet);
    leaf(ptz, "options", "Show the axes' ranges (UVC)", Action::PtzOptions);
    leaf(ptz, "defaults", "Move every axis to the default settings (UVC)", Action::PtzDefaults);

    // `ptz preset ...` and, as before, `preset ...`.
    for (CLI::App* parent : {ptz, camera}) {
        CLI::App* preset = leaf(parent, "preset", "List presets, or go to, set or remove one",
                                Action::Preset);
        preset->add_option("operation", preset_operation_, "list, goto, set or remove")
            ->required()
            ->check(CLI::IsMember({"list", "goto", "set", "remove"}));
        // This is left optional so that list needs nothing; runPreset rejects an empty preset for
        // the other operations.
        preset->add_option("preset", preset_,
                           "The preset: a number, or the token the camera gave it");
    }

    leaf(camera, "home", "Go to the home position", Action::Home);
    CLI::App* focus = leaf(camera, "focus", "Move the focus, or stop it", Action::Focus);
    focus->add_option("operation", focus_operation_, "near, far or stop")
        ->required()
        ->check(CLI::IsMember({"near", "far", "stop"}));
    focus->add_option("--speed", focus_speed_, "Focus speed, 1 to 100")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
}

// Every camera request goes through call, and its outcome is read afterwards from last_result,
// where a negative value is a failure. Actions not handled here return kExitUsage.
int CameraCommand::runPtz(Action action) {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::string what;
    switch (action) {
        case Action::PtzMove: {
            // The starting value is only a fallback: the IsMember check at registration means
            // direction_ always matches one entry.
            XPTZContinuousMoveAction direction = XPTZ_MOVE_UP;
            for (const Direction& candidate : kDirections) {
                if (direction_ == candidate.name) direction = candidate.action;
            }
            // The one speed fills both fields of ts_PTZSpeed.
            const ts_PTZSpeed speed{speed_, speed_};
            what = "ptz move " + direction_;
            call([camera, direction, speed] { camera->PTZContinueMove(direction, speed); });
            if (camera->last_result() < 0) return failed(what);
            // Without --for the command returns as soon as the move has started.
            if (move_seconds_ <= 0) return done(what);
            // The camera keeps moving until told to stop.
            std::this_thread::sleep_for(std::chrono::duration<double>(move_seconds_));
            call([camera] { camera->PTZContinueMoveStop(); });
            // After the warning this path exits with kExitFailed itself rather than with the value
            // of failed.
            if (camera->last_result() < 0) {
                failed("ptz stop");
                std::fprintf(stderr, "kestrine: the camera at %s may still be moving %s\n",
                             address_.c_str(), direction_.c_str());
                return kExitFailed;
            }
            // For example, this reports "ptz move left for 2.5 s, then stop".
            return done(what + " for " + camera::number(static_cast<float>(move_seconds_)) +
                        " s, then stop");
        }
        case Action::PtzStop:
            what = "ptz stop";
            call([camera] { camera->PTZContinueMoveStop(); });
            break;
        case Action::Home:
            what = "home";
            call([camera] { camera->PanGotoHomePosition(); });
            break;
        case Action::Focus:
            what = "focus " + focus_operation_;
            if (focus_operation_ == "stop") {
                call([camera] { camera->ImageFocusStop(); });
            } else {
                // Anything other than near means far; the registration check leaves only near and
                // far here.
                const XImageFocus focus =
                    focus_operation_ == "near" ? XIMAGE_FOCUS_NEAR : XIMAGE_FOCUS_FAR;
                const int32_t value = focus_speed_;
                call([camera, focus, value] { camera->ImageFocus(focus, value); });
            }
            break;
        default:
            return kExitUsage;
    }
    // One shared result check covers the cases that break out of the switch.
    return camera->last_result() < 0 ? failed(what) : done(what);
}

// Only list goes its own way. goto, set and remove send either a preset number through
// PTZPresetOperation or a token through the token calls, chosen by presetNumber.
int CameraCommand::runPreset() {
    if (preset_operation_ == "list") return runPresetList();
    // Tokens travel as they are: printable, and not to be mistaken for an option.
    bool usable = !preset_.empty() && preset_.size() < 256 && preset_[0] != '-';
    for (const char c : preset_) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) usable = false;
    }
    // An empty preset, as in a bare preset goto, a text of 256 characters or more, a leading '-'
    // or any control character including DEL all end here with kExitUsage before the camera is
    // contacted.
    if (!usable) {
        std::fprintf(stderr, "kestrine: preset %s needs a preset number or token\n",
                     preset_operation_.c_str());
        return kExitUsage;
    }
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    const std::string what = "preset " + preset_operation_ + " " + preset_;
    int32_t number = 0;
    // "3" goes as number 3, while "home_1" or "12a" go as tokens; a ten-digit number also goes as
    // a token.
    const bool numbered = presetNumber(preset_, &number);
    const std::string token = preset_;
    if (preset_operation_ == "set") {
        if (numbered) {
            call([camera, number] { camera->PTZPresetOperation(XPTZ_PRESET_SET, number); });
        } else {
            // The given text is passed for both arguments.
            call([camera, token] { camera->SetPreset(token, token); });
        }
    } else if (preset_operation_ == "goto") {
        if (numbered) {
            call([camera, number] { camera->PTZPresetOperation(XPTZ_PRESET_GOTO, number); });
        } else {
            call([camera, token] { camera->GotoPreset(token); });
        }
    } else {
        if (numbered) {
            call([camera, number] { camera->PTZPresetOperation(XPTZ_PRESET_REMOVE, number); });
        } else {
            call([camera, token] { camera->RemovePreset(token); });
        }
    }
    const int result = camera->last_result();
    if (result < 0) return failed(what);
    // Only set can end with a different token, so the other operations report done here.
    if (preset_operation_ != "set") return done(what);
    // The camera may have stored it under a token of its own: that is the one to use.
    const std::string stored = camera->preset_token().empty() ? token : camera->preset_token();
    if (json_) {
        Json::Value out;
        out["action"] = what;
        // Scripts can read the token to use for goto from this object, whichever way the camera
        // stored it.
        out["result"] = stored == token ? "ok" : "stored under another token";
        out["token"] = stored;
        camera::printJson(out);
    } else if (stored == token) {
        std::fprintf(Out(), "%s: ok\n", what.c_str());
    } else {
        // Both texts pass through Printable because the stored token comes from the device.
        std::fprintf(Out(), "%s: the camera stored it as preset %s (use that to go to it)\n",
                     Printable(what).c_str(), Printable(stored).c_str());
    }
    return kExitOk;
}

// Failure is judged by the return value of GetPresets rather than by last_result. An empty list
// prints nothing as text and [] as JSON.
int CameraCommand::runPresetList() {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::vector<ts_OnvifPreset> presets;
    bool ok = false;
    call([camera, &presets, &ok] { ok = camera->GetPresets(&presets); });
    if (!ok) return failed("ptz preset list");
    if (json_) {
        Json::Value out(Json::arrayValue);
        for (const ts_OnvifPreset& preset : presets) {
            Json::Value item;
            item["token"] = preset.token;
            item["name"] = preset.name;
            out.append(item);
        }
        camera::printJson(out);
        return kExitOk;
    }
    // The token goes in the padded left column and the name on the right.
    for (const ts_OnvifPreset& preset : presets) camera::printRow(preset.token, preset.name);
    return kExitOk;
}

}  // namespace kestrine::tool
