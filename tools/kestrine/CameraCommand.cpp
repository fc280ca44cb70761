/*
 * Parses the camera command's options and sends the one chosen action either to a UVC camera
 * request or to the shared ONVIF library object, after checking that the login fits the library's
 * fixed-size fields. Register builds the option tree, and the register helpers add action
 * subcommands through leaf, which records each command-to-action pair that Run scans after
 * parsing. Each ONVIF action goes through call, which runs the library operation on a worker
 * thread with standard output captured and ends the process if the operation never returns. The
 * outcome is then reported through failed or done. The camera's address, login, profile and
 * timeouts are set on the shared XOnvifProtocol before any action runs.
 */
#include "CameraCommand.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "CameraOutput.h"
#include "Kestrine/devices/XOnvifProtocol.h"
#include "TerminalText.h"
#include "UvcCameraActions.h"

namespace kestrine::tool {

namespace {

// One camera operation on a thread of its own. What the library prints on standard output
// meanwhile (its look-up failures) is collected instead of shown: the outcome says more.
struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    // Set by the worker under the mutex once the operation returns; the waiter's predicate reads
    // it, so a notify that comes before the wait starts is not lost.
    bool done = false;
    // std::cout's buffer is swapped to this one during the call, and it lives in the shared state
    // so it stays valid while the worker may still print.
    std::ostringstream printed;
};

// Copies at most size - 1 characters; Run has already rejected any text of size characters or
// more, so the whole text fits.
void copyField(char* out, size_t size, const std::string& text) {
    std::strncpy(out, text.c_str(), size - 1);
}

// Lowercases a copy, casting to unsigned char first because std::tolower accepts only
// unsigned-char values or EOF; this lets --encoding YUY2 and yuy2 compare alike.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Adds one action subcommand and records the Action it stands for; fallthrough lets camera options
// such as --address also be given after the action's name.
CLI::App* CameraCommand::leaf(CLI::App* parent, const char* name, const char* help,
                              Action action) {
    CLI::App* command = parent->add_subcommand(name, help);
    command->fallthrough();
    leaves_.emplace_back(command, action);
    return command;
}

CLI::App* CameraCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "camera",
        "Control an ONVIF network camera or a UVC camera, or list the ONVIF cameras on the "
        "networks");
    sub->require_subcommand(1);
    sub->add_option("--address", address_,
                    "The camera's device service, http://HOST[:PORT]/onvif/device_service");
    sub->add_option("--uvc", uvc_, "A UVC camera's video node instead, as usb list shows it");
    sub->add_option("--user", user_, "Login name");
    password_secret_.Register(sub, "Login password");
    // Accepts 100 to 600000 ms; call multiplies this by ten, so the largest value gives a 6001000
    // ms bound, which still fits an int.
    sub->add_option("--timeout", timeout_ms_, "Milliseconds to wait for each answer of the camera")
        ->check(CLI::Range(100, 600000))
        ->capture_default_str();
    sub->add_option("--profile", profile_,
                    "The media profile (token) that the encoder, imaging, PTZ and URI actions act "
                    "on (default: the first; for PTZ the first with PTZ)");
    sub->add_flag("--json", json_, "Print results as JSON");
    sub->add_option("--palisade", palisade_,
                    "The ONVIF client library to load (default: the one installed with kestrine)")
        ->check(CLI::ExistingFile);
    sub->footer(
        "Actions: ptz move DIRECTION [--speed S] [--for SECONDS], ptz stop, ptz preset "
        "list|goto|set|remove [N|TOKEN] (also preset ...), home, focus near|far|stop [--speed "
        "1-100], imaging get, imaging set --brightness ..., encoder get, encoder set --width ..., "
        "encoder options, info, profiles, stream-uri, snapshot-uri, discover; with --uvc PATH: "
        "home, ptz absolute|relative AXIS VALUE, ptz get|options|defaults, imaging get|set, "
        "encoder get|set|options");
    // Every action subcommand must be added through leaf, or Run cannot find it in leaves_.
    registerPtz(sub);
    registerSettings(sub);
    registerInventory(sub);
    return sub;
}

int CameraCommand::Run(const GlobalOptions& /*options*/) {
    Action action = Action::None;
    // The action is taken from whichever leaf was parsed; if more than one were, the last one in
    // registration order wins.
    for (const auto& [command, leaf_action] : leaves_) {
        if (command->parsed()) action = leaf_action;
    }
    if (action == Action::None) {
        std::fprintf(stderr, "kestrine: camera needs an action (see camera --help)\n");
        return kExitUsage;
    }
    // --uvc sends every action down the UVC path before any ONVIF check, so that path needs
    // neither --address nor a password.
    if (!uvc_.empty()) return runUvc(action);
    // These actions, and the yuy2 encoding compared case-insensitively, are handled only by
    // runUvc; without --uvc they are usage errors, e.g. encoder set --encoding YUY2.
    const bool uvc_only = action == Action::PtzAbsolute || action == Action::PtzRelative ||
                          action == Action::PtzGet || action == Action::PtzOptions ||
                          action == Action::PtzDefaults || lower(encoder_.encoding) == "yuy2";
    if (uvc_only) {
        std::fprintf(stderr, "kestrine: that action is for UVC cameras (--uvc PATH)\n");
        return kExitUsage;
    }
    // Set before the discover branch, so discovery also loads the given library.
    if (!palisade_.empty()) XOnvifProtocol::set_palisade_path(palisade_.c_str());
    if (action == Action::Discover) return runDiscover();
    std::string secret_error;
    // Resolved only after the discover branch has returned, so discover never needs a password;
    // the argument tells Resolve whether a user was given.
    if (!password_secret_.Resolve(!user_.empty(), &secret_error)) {
        std::fprintf(stderr, "kestrine: %s\n", secret_error.c_str());
        return kExitUsage;
    }

    ts_InitInfo info;
    if (address_.empty()) {
        std::fprintf(stderr, "kestrine: camera needs --address\n");
        return kExitUsage;
    }
    // The >= comparison leaves room for the terminating zero: a field of N bytes takes at most N -
    // 1 characters.
    if (address_.size() >= sizeof(info.address) || user_.size() >= sizeof(info.user) ||
        password_.size() >= sizeof(info.password)) {
        std::fprintf(stderr,
                     "kestrine: --address takes at most %zu characters, --user and --password "
                     "at most %zu\n",
                     sizeof(info.address) - 1, sizeof(info.user) - 1);
        return kExitUsage;
    }
    copyField(info.address, sizeof(info.address), address_);
    copyField(info.user, sizeof(info.user), user_);
    copyField(info.password, sizeof(info.password), password_);
    // The library object is process-wide; every run method fetches the same one through Get, so
    // the address, login, profile and timeouts set here carry over to it.
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    camera->Init(info);
    // With the default --timeout 8000, the timeouts set next are 3000 ms to connect and 8000 ms
    // per request; --timeout 500 gives 500 for both.
    camera->set_profile(profile_);
    // Each request gets the whole time; connecting gets no more than a reachable camera needs.
    camera->set_timeouts(std::min(timeout_ms_, 3000), timeout_ms_);

    // Discover and the UVC-only actions were handled above, so default catches only an Action that
    // has no ONVIF runner.
    switch (action) {
        case Action::PtzMove:
        case Action::PtzStop:
        case Action::Home:
        case Action::Focus:
            return runPtz(action);
        case Action::Preset:
            return runPreset();
        case Action::PresetList:
            return runPresetList();
        case Action::ImagingGet:
            return runImagingGet();
        case Action::ImagingSet:
            return runImagingSet();
        case Action::EncoderGet:
            return runEncoderGet();
        case Action::EncoderSet:
            return runEncoderSet();
        case Action::EncoderOptions:
            return runEncoderOptions();
        case Action::Info:
            return runInfo();
        case Action::Profiles:
            return runProfiles();
        case Action::StreamUri:
            return runUri(false);
        case Action::SnapshotUri:
            return runUri(true);
        default:
            return kExitUsage;
    }
}

void CameraCommand::call(const std::function<void()>& operation) {
    // The library gives up on each request by itself; this bound only catches a library that
    // would not, since the operation cannot be cancelled and still holds it.
    const int bound_ms = timeout_ms_ * 10 + 1000;
    auto state = std::make_shared<Call>();
    // Redirected before the worker starts, so nothing the operation prints reaches the terminal;
    // restored only after join.
    std::streambuf* const previous = std::cout.rdbuf(state->printed.rdbuf());
    // The worker captures the shared_ptr, so the state stays valid for it however the wait ends.
    std::thread worker([state, operation] {
        operation();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate form rechecks done, which covers both a worker that finished before the wait
    // began and a spurious wakeup.
    if (!state->ended.wait_for(lock, std::chrono::milliseconds(bound_ms),
                               [&state] { return state->done; })) {
        std::fprintf(stderr, "kestrine: the camera at %s did not answer within %d ms\n",
                     address_.c_str(), bound_ms);
        // The operation cannot be stopped and still holds the library, so the process ends through
        // _Exit, which skips destructors and atexit handlers; both streams are flushed by hand
        // first so the message is not lost.
        std::fflush(Out());
        std::fflush(stderr);
        std::_Exit(kExitFailed);
    }
    lock.unlock();
    worker.join();
    std::cout.rdbuf(previous);
}

// Turns the library's last outcome into one line on stderr and always returns kExitFailed; the
// error text and the address go through Printable first.
int CameraCommand::failed(const std::string& what) const {
    const XOnvifProtocol* camera = XOnvifProtocol::Get();
    const std::string reason = Printable(camera->last_error());
    const std::string because = reason.empty() ? "" : " (" + reason + ")";
    const std::string shown_address = Printable(address_);
    const char* address = shown_address.c_str();
    // Results -2 to -6 each get their own wording, and any other value falls to the generic
    // message; -6 reports the per-request --timeout, not call's longer bound.
    switch (camera->last_result()) {
        case -2:
            std::fprintf(stderr,
                         "kestrine: the camera at %s refused the login%s: check --user and "
                         "--password\n",
                         address, because.c_str());
            break;
        case -3:
            std::fprintf(stderr, "kestrine: the camera at %s does not support %s%s\n", address,
                         what.c_str(), because.c_str());
            break;
        // For -4 a reason is always shown, with "refused" used when the library gave none.
        case -4:
            std::fprintf(stderr, "kestrine: the camera at %s did not carry out %s: %s\n", address,
                         what.c_str(), reason.empty() ? "refused" : reason.c_str());
            break;
        case -5:
            std::fprintf(stderr, "kestrine: the camera at %s could not be reached%s\n", address,
                         because.c_str());
            break;
        case -6:
            std::fprintf(stderr, "kestrine: the camera at %s did not answer within %d ms\n",
                         address, timeout_ms_);
            break;
        default:
            std::fprintf(stderr, "kestrine: the camera at %s gave no usable answer to %s%s\n",
                         address, what.c_str(), because.c_str());
    }
    return kExitFailed;
}

// With --json this prints {"action": what, "result": "ok"}; otherwise it prints a line such as
// "ptz stop: ok".
int CameraCommand::done(const std::string& what) const {
    if (json_) {
        Json::Value out;
        out["action"] = what;
        out["result"] = "ok";
        camera::printJson(out);
    } else {
        std::fprintf(Out(), "%s: ok\n", what.c_str());
    }
    return kExitOk;
}

// Builds a UvcCameraRequest from the same options the ONVIF path uses and hands it to
// RunUvcCamera, which receives the action as its text name.
int CameraCommand::runUvc(Action action) {
    UvcCameraRequest request;
    request.path = uvc_;
    request.json = json_;
    request.axis = axis_;
    request.value = axis_value_;
    const struct {
        Action action;
        const char* name;
    } names[] = {
        {Action::Home, "home"},
        {Action::PtzAbsolute, "ptz absolute"},
        {Action::PtzRelative, "ptz relative"},
        {Action::PtzGet, "ptz get"},
        {Action::PtzOptions, "ptz options"},
        {Action::PtzDefaults, "ptz defaults"},
        {Action::ImagingGet, "imaging get"},
        {Action::ImagingSet, "imaging set"},
        {Action::EncoderGet, "encoder get"},
        {Action::EncoderSet, "encoder set"},
        {Action::EncoderOptions, "encoder options"},
    };
    // Discover, PtzMove, PtzStop, Preset, PresetList, Focus, Info, Profiles and both URI actions
    // have no entry in the table, so they are rejected below.
    for (const auto& entry : names) {
        if (entry.action == action) request.action = entry.name;
    }
    if (request.action.empty()) {
        std::fprintf(stderr, "kestrine: UVC cameras do not offer that action\n");
        return kExitUsage;
    }
    const ImagingChanges& c = imaging_;
    const struct {
        const char* name;
        const CLI::Option* given;
        float value;
    } imaging[] = {
        {"brightness", c.given_brightness, c.brightness},
        {"contrast", c.given_contrast, c.contrast},
        {"saturation", c.given_saturation, c.saturation},
        {"sharpness", c.given_sharpness, c.sharpness},
        {"gain", c.given_gain, c.gain},
        {"cb-gain", c.given_cb_gain, c.cb_gain},
    };
    // Only options actually given are sent, detected by their CLI11 option having a count; of the
    // imaging options, only these six reach a UVC camera.
    for (const auto& entry : imaging) {
        if (entry.given != nullptr && entry.given->count() > 0) {
            request.imaging[entry.name] = entry.value;
        }
    }
    // An imaging set with none of the six options would change nothing, so it is treated as a
    // usage error.
    if (action == Action::ImagingSet && request.imaging.empty()) {
        std::fprintf(stderr,
                     "kestrine: imaging set on a UVC camera takes --brightness, --contrast, "
                     "--saturation, --sharpness, --gain or --cb-gain\n");
        return kExitUsage;
    }
    // Because the encoding is lowercased, H264 is refused just like h264; any other text,
    // including empty, is passed on to RunUvcCamera.
    request.encoding = lower(encoder_.encoding);
    if (request.encoding == "mpeg4" || request.encoding == "h264") {
        std::fprintf(stderr, "kestrine: a UVC camera's encoding is jpeg or yuy2\n");
        return kExitUsage;
    }
    // Width, height and frame rate are passed through unchanged, 0 included.
    request.width = encoder_.width;
    request.height = encoder_.height;
    request.frame_rate = encoder_.frame_rate;
    return RunUvcCamera(request);
}

}  // namespace kestrine::tool
