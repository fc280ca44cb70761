#include "CameraCommand.h"

#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "Kestrine/devices/XOnvifSearchTask.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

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

// Palisade's encoding numbers, as the camera names them.
const char* const kEncodings[] = {"JPEG", "MPEG4", "H264"};

// The modes of exposure, focus and white balance.
const char* const kModes[] = {"AUTO", "MANUAL"};
const char* const kIrCut[] = {"ON", "OFF", "AUTO"};

int indexOf(const std::string& name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(name.c_str(), names[i]) == 0) return i;
    }
    return -1;
}

std::string modeName(int32_t mode) {
    return mode == 0 || mode == 1 ? kModes[mode] : std::to_string(mode);
}

std::string encodingName(int32_t encoding) {
    return encoding >= 0 && encoding <= 2 ? kEncodings[encoding] : std::to_string(encoding);
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

// Cameras store what they are given with their own precision.
bool same(float kept, float asked) {
    return std::fabs(kept - asked) <= 1e-3f * std::max(1.0f, std::fabs(asked));
}

void copyField(char* out, size_t size, const std::string& text) {
    std::strncpy(out, text.c_str(), size - 1);
}

// One camera operation on a thread of its own. What the library prints on standard output
// meanwhile (its look-up failures) is collected instead of shown.
struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::ostringstream printed;
};

// Runs `operation` and returns what the library printed; a camera that has not answered within
// the time ends the process, since the operation cannot be cancelled and still holds the library.
std::string runBounded(const std::function<void()>& operation, int timeout_ms,
                       const std::string& late) {
    auto call = std::make_shared<Call>();
    std::streambuf* const previous = std::cout.rdbuf(call->printed.rdbuf());
    std::thread worker([call, operation] {
        operation();
        std::lock_guard<std::mutex> lock(call->mutex);
        call->done = true;
        call->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(call->mutex);
    if (!call->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&call] { return call->done; })) {
        std::fprintf(stderr, "kestrine: %s within %d ms\n", late.c_str(), timeout_ms);
        std::fflush(Out());
        std::fflush(stderr);
        std::_Exit(kExitFailed);
    }
    lock.unlock();
    worker.join();
    std::cout.rdbuf(previous);
    return call->printed.str();
}

// The library's messages ("get ptz capabilities failed.") as one line.
std::string oneLine(const std::string& printed) {
    std::string line;
    std::istringstream lines(printed);
    std::string text;
    while (std::getline(lines, text)) {
        while (!text.empty() &&
               (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back())))) {
            text.pop_back();
        }
        if (text.empty()) continue;
        if (!line.empty()) line += "; ";
        line += text;
    }
    return line;
}

// The look-ups failed: the library cannot tell a refusal from a camera that is not there.
int refused(const std::string& address, const std::string& printed) {
    std::fprintf(stderr,
                 "kestrine: the camera at %s refused the request or could not be reached (%s); "
                 "check --address, --user and --password\n",
                 address.c_str(), oneLine(printed).c_str());
    return kExitFailed;
}

Json::Value range(const ts_IntRange& value) {
    Json::Value out;
    out["min"] = value.Min;
    out["max"] = value.Max;
    return out;
}

std::string rangeText(const ts_IntRange& value) {
    return std::to_string(value.Min) + ".." + std::to_string(value.Max);
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::fprintf(Out(), "%s\n", Json::writeString(builder, value).c_str());
}

void printRow(const char* name, const std::string& value) {
    std::fprintf(Out(), "%-22s %s\n", name, Printable(value).c_str());
}

void printImaging(const ImagingSettings& settings, bool json) {
    Json::Value out(Json::objectValue);
    const auto value = [&](const char* key, const char* label, const float* v) {
        if (v == nullptr) return;
        out[key] = *v;
        if (!json) printRow(label, number(*v));
    };
    value("brightness", "brightness", settings.Brightness);
    value("colorSaturation", "color saturation", settings.ColorSaturation);
    value("contrast", "contrast", settings.Contrast);
    if (const Exposure* exposure = settings.Exposure) {
        Json::Value item(Json::objectValue);
        item["mode"] = modeName(exposure->Mode);
        if (!json) printRow("exposure mode", modeName(exposure->Mode));
        const auto sub = [&](const char* key, const char* label, const float* v) {
            if (v == nullptr) return;
            item[key] = *v;
            if (!json) printRow(label, number(*v));
        };
        sub("exposureTime", "exposure time", exposure->ExposureTime);
        sub("gain", "gain", exposure->Gain);
        sub("iris", "iris", exposure->Iris);
        out["exposure"] = item;
    }
    if (const Focus* focus = settings.Focus) {
        out["focus"]["autoFocusMode"] = modeName(focus->AutoFocusMode);
        if (!json) printRow("focus mode", modeName(focus->AutoFocusMode));
    }
    if (const WhiteBalance* balance = settings.WhiteBalance) {
        Json::Value item(Json::objectValue);
        item["mode"] = modeName(balance->Mode);
        if (!json) printRow("white balance", modeName(balance->Mode));
        if (balance->CrGain != nullptr) {
            item["crGain"] = *balance->CrGain;
            if (!json) printRow("white balance Cr gain", number(*balance->CrGain));
        }
        if (balance->CbGain != nullptr) {
            item["cbGain"] = *balance->CbGain;
            if (!json) printRow("white balance Cb gain", number(*balance->CbGain));
        }
        out["whiteBalance"] = item;
    }
    if (json) printJson(out);
}

void printEncoder(const ts_VideoEncoderConfiguration& c, bool json) {
    if (json) {
        Json::Value out;
        out["encoding"] = encodingName(c.Encoding);
        out["width"] = c.Width;
        out["height"] = c.Height;
        out["frameRate"] = c.FrameRate;
        out["quality"] = c.Quality;
        out["bitrateLimit"] = c.BitrateLimit;
        out["encodingInterval"] = c.EncodingInterval;
        out["govLength"] = c.GovLength;
        printJson(out);
        return;
    }
    printRow("encoding", encodingName(c.Encoding));
    printRow("resolution", std::to_string(c.Width) + "x" + std::to_string(c.Height));
    printRow("frame rate", std::to_string(c.FrameRate));
    printRow("quality", std::to_string(c.Quality));
    printRow("bitrate", std::to_string(c.BitrateLimit) + " kbit/s");
    printRow("encoding interval", std::to_string(c.EncodingInterval));
    printRow("gov length", std::to_string(c.GovLength));
}

// The resolutions and ranges of one encoding's options.
struct OptionRanges {
    int32_t count = 0;
    const ts_VideoResolution* resolutions = nullptr;
    std::vector<std::pair<const char*, const ts_IntRange*>> ranges;  // JSON key, range
};

void printOptions(const VideoEncoderConfigurationOptions& options, bool json) {
    std::vector<std::pair<const char*, OptionRanges>> codecs;
    const auto first = [&](const char* name, const VideoOptions* o) {
        if (o == nullptr) return;
        codecs.push_back({name,
                          {o->ResolutionsCount,
                           o->Resolutions,
                           {{"frameRateRange", o->FrameRateRange},
                            {"encodingIntervalRange", o->EncodingIntervalRange}}}});
    };
    first("JPEG", options.JPEG);
    if (const H264Options* o = options.H264) {
        codecs.push_back({"H264",
                          {o->ResolutionsCount,
                           o->Resolutions,
                           {{"govLengthRange", o->GovLengthRange},
                            {"frameRateRange", o->FrameRateRange},
                            {"encodingIntervalRange", o->EncodingIntervalRange},
                            {"bitrateRange", o->BitrateRange}}}});
    }
    first("YUY2", options.YUY2);

    Json::Value out(Json::objectValue);
    if (options.QualityRange != nullptr) {
        out["qualityRange"] = range(*options.QualityRange);
        if (!json) printRow("quality", rangeText(*options.QualityRange));
    }
    for (const auto& [name, codec] : codecs) {
        Json::Value item(Json::objectValue);
        Json::Value resolutions(Json::arrayValue);
        std::string text;
        const int32_t count =
            codec.resolutions != nullptr ? std::min(codec.count, kVideoResolutionSlots) : 0;
        for (int32_t i = 0; i < count; ++i) {
            Json::Value resolution;
            resolution["width"] = codec.resolutions[i].Width;
            resolution["height"] = codec.resolutions[i].Height;
            resolutions.append(resolution);
            text += (text.empty() ? "" : " ") + std::to_string(codec.resolutions[i].Width) + "x" +
                    std::to_string(codec.resolutions[i].Height);
        }
        item["resolutions"] = resolutions;
        if (!json) printRow((std::string(name) + " resolutions").c_str(), text);
        for (const auto& [key, value] : codec.ranges) {
            if (value == nullptr) continue;
            item[key] = range(*value);
            if (json) continue;
            // "frameRateRange" reads "frame rate".
            std::string label = std::string(name) + " ";
            for (const char* c = key; *c != '\0' && std::strcmp(c, "Range") != 0; ++c) {
                if (std::isupper(static_cast<unsigned char>(*c))) {
                    label += ' ';
                    label += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
                } else {
                    label += *c;
                }
            }
            printRow(label.c_str(), rangeText(*value));
        }
        out[name] = item;
    }
    if (json) printJson(out);
}

// Blank-separated words.
Json::Value words(const std::string& text) {
    Json::Value out(Json::arrayValue);
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.append(word);
    return out;
}

// A discovery answer, "<address> xaddrs=<urls> endpoint=<address> scopes=<scopes>", as JSON; a
// line of another shape is kept as it is.
Json::Value discoveryJson(const std::string& line) {
    Json::Value out;
    const size_t xaddrs = line.find(" xaddrs=");
    const size_t endpoint = line.find(" endpoint=", xaddrs == std::string::npos ? 0 : xaddrs);
    const size_t scopes = line.find(" scopes=", endpoint == std::string::npos ? 0 : endpoint);
    if (xaddrs == std::string::npos || endpoint == std::string::npos ||
        scopes == std::string::npos) {
        out["text"] = line;
        return out;
    }
    out["address"] = line.substr(0, xaddrs);
    out["xaddrs"] = words(line.substr(xaddrs + 8, endpoint - xaddrs - 8));
    out["endpoint"] = line.substr(endpoint + 10, scopes - endpoint - 10);
    out["scopes"] = words(line.substr(scopes + 8));
    return out;
}

// Nothing filled in: the camera gave no options.
bool emptyOptions(const VideoEncoderConfigurationOptions& options) {
    const bool no_quality = options.QualityRange == nullptr ||
                            (options.QualityRange->Min == 0 && options.QualityRange->Max == 0);
    const bool no_h264 = options.H264 == nullptr || options.H264->ResolutionsCount == 0;
    const bool no_jpeg = options.JPEG == nullptr || options.JPEG->ResolutionsCount == 0;
    return no_quality && no_h264 && no_jpeg;
}

}  // namespace

CLI::App* CameraCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "camera", "Control an ONVIF network camera, or list the ONVIF cameras on the networks");
    sub->require_subcommand(1);
    sub->add_option("--address", address_,
                    "The camera's device service, http://HOST[:PORT]/onvif/device_service");
    sub->add_option("--user", user_, "Login name");
    password_secret_.Register(sub, "Login password");
    sub->add_option("--timeout", timeout_ms_, "Milliseconds to wait for the camera")
        ->check(CLI::Range(100, 600000))
        ->capture_default_str();
    sub->add_flag("--json", json_, "Print results as JSON");
    sub->add_option("--palisade", palisade_,
                    "The ONVIF client library to load (default: the one installed with kestrine)")
        ->check(CLI::ExistingFile);
    sub->footer(
        "Actions: ptz move DIRECTION [--speed S], ptz stop, preset goto|set|remove N, home, "
        "focus near|far|stop [--speed 1-100], imaging get, imaging set --brightness ..., encoder "
        "get, encoder set --width ..., encoder options, discover");

    const auto leaf = [this](CLI::App* parent, const char* name, const char* help, Action action) {
        CLI::App* command = parent->add_subcommand(name, help);
        command->fallthrough();
        leaves_.emplace_back(command, action);
        return command;
    };

    CLI::App* ptz = sub->add_subcommand("ptz", "Pan, tilt and zoom");
    ptz->fallthrough();
    ptz->require_subcommand(1);
    std::vector<std::string> directions;
    for (const Direction& direction : kDirections) directions.push_back(direction.name);
    CLI::App* move = leaf(ptz, "move", "Start a continuous move (until ptz stop)", Action::PtzMove);
    move->add_option("direction", direction_, "up, down, left, right, up-left, ..., zoom-out")
        ->required()
        ->check(CLI::IsMember(directions));
    move->add_option("--speed", speed_, "Speed, above 0 and at most 1")
        ->check(CLI::Range(0.001, 1.0))
        ->capture_default_str();
    leaf(ptz, "stop", "Stop moving", Action::PtzStop);

    CLI::App* preset = leaf(sub, "preset", "Go to, set or remove a preset", Action::Preset);
    preset->add_option("operation", preset_operation_, "goto, set or remove")
        ->required()
        ->check(CLI::IsMember({"goto", "set", "remove"}));
    preset->add_option("number", preset_, "The preset's number")
        ->required()
        ->check(CLI::NonNegativeNumber);

    leaf(sub, "home", "Go to the home position", Action::Home);
    leaf(sub, "discover",
         "List the ONVIF cameras that answer a WS-Discovery probe on each adapter with a default "
         "gateway",
         Action::Discover);

    CLI::App* focus = leaf(sub, "focus", "Move the focus, or stop it", Action::Focus);
    focus->add_option("operation", focus_operation_, "near, far or stop")
        ->required()
        ->check(CLI::IsMember({"near", "far", "stop"}));
    focus->add_option("--speed", focus_speed_, "Focus speed, 1 to 100")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();

    CLI::App* imaging = sub->add_subcommand("imaging", "Picture settings");
    imaging->fallthrough();
    imaging->require_subcommand(1);
    leaf(imaging, "get", "Show the picture settings", Action::ImagingGet);
    CLI::App* set =
        leaf(imaging, "set", "Change the given picture settings only", Action::ImagingSet);
    ImagingChanges& c = imaging_;
    c.given_brightness = set->add_option("--brightness", c.brightness, "Brightness");
    c.given_contrast = set->add_option("--contrast", c.contrast, "Contrast");
    c.given_saturation = set->add_option("--saturation", c.saturation, "Color saturation");
    c.given_sharpness = set->add_option("--sharpness", c.sharpness, "Sharpness");
    set->add_option("--exposure-mode", c.exposure_mode, "auto or manual")
        ->check(CLI::IsMember({"auto", "manual"}, CLI::ignore_case));
    c.given_exposure_time =
        set->add_option("--exposure-time", c.exposure_time, "Exposure time (microseconds)");
    c.given_gain = set->add_option("--gain", c.gain, "Gain (dB)");
    c.given_iris = set->add_option("--iris", c.iris, "Iris (dB)");
    set->add_option("--focus-mode", c.focus_mode, "auto or manual")
        ->check(CLI::IsMember({"auto", "manual"}, CLI::ignore_case));
    set->add_option("--white-balance", c.white_balance, "auto or manual")
        ->check(CLI::IsMember({"auto", "manual"}, CLI::ignore_case));
    c.given_cr_gain = set->add_option("--cr-gain", c.cr_gain, "White balance Cr gain");
    c.given_cb_gain = set->add_option("--cb-gain", c.cb_gain, "White balance Cb gain");
    set->add_option("--ir-cut", c.ir_cut, "Infrared cut filter: on, off or auto")
        ->check(CLI::IsMember({"on", "off", "auto"}, CLI::ignore_case));

    CLI::App* encoder = sub->add_subcommand("encoder", "Video encoder configuration");
    encoder->fallthrough();
    encoder->require_subcommand(1);
    leaf(encoder, "get", "Show the video encoder configuration", Action::EncoderGet);
    leaf(encoder, "options", "Show what the video encoder accepts", Action::EncoderOptions);
    CLI::App* change =
        leaf(encoder, "set", "Change the given encoder values only", Action::EncoderSet);
    EncoderChanges& e = encoder_;
    change->add_option("--width", e.width, "Picture width")->check(CLI::PositiveNumber);
    change->add_option("--height", e.height, "Picture height")->check(CLI::PositiveNumber);
    change->add_option("--frame-rate", e.frame_rate, "Frame rate limit")
        ->check(CLI::PositiveNumber);
    change->add_option("--bitrate", e.bitrate, "Bitrate limit (kbit/s)")
        ->check(CLI::PositiveNumber);
    change->add_option("--quality", e.quality, "Quality")->check(CLI::PositiveNumber);
    change->add_option("--gov-length", e.gov_length, "Group of pictures length")
        ->check(CLI::PositiveNumber);
    change->add_option("--encoding-interval", e.encoding_interval, "Encoding interval")
        ->check(CLI::PositiveNumber);
    change->add_option("--encoding", e.encoding, "jpeg, mpeg4 or h264")
        ->check(CLI::IsMember({"jpeg", "mpeg4", "h264"}, CLI::ignore_case));
    return sub;
}

std::string CameraCommand::late() const { return "the camera at " + address_ + " did not answer"; }

int CameraCommand::Run(const GlobalOptions& /*options*/) {
    Action action = Action::None;
    for (const auto& [command, leaf_action] : leaves_) {
        if (command->parsed()) action = leaf_action;
    }
    if (action == Action::None) {
        std::fprintf(stderr, "kestrine: camera needs an action (see camera --help)\n");
        return kExitUsage;
    }
    if (!palisade_.empty()) XOnvifProtocol::set_palisade_path(palisade_.c_str());
    if (action == Action::Discover) return runDiscover();
    std::string secret_error;
    if (!password_secret_.Resolve(!user_.empty(), &secret_error)) {
        std::fprintf(stderr, "kestrine: %s\n", secret_error.c_str());
        return kExitUsage;
    }

    ts_InitInfo info;
    if (address_.empty()) {
        std::fprintf(stderr, "kestrine: camera needs --address\n");
        return kExitUsage;
    }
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
    XOnvifProtocol::Get()->Init(info);

    if (action == Action::ImagingSet) return runImagingSet();
    if (action == Action::EncoderSet) return runEncoderSet();
    return runControl(action);
}

int CameraCommand::runControl(Action action) {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::string done;  // what an action reports
    std::function<void()> operation;
    std::shared_ptr<ImagingSettings> imaging;
    std::shared_ptr<ts_VideoEncoderConfiguration> encoder;
    std::shared_ptr<VideoEncoderConfigurationOptions> options;
    switch (action) {
        case Action::PtzMove: {
            XPTZContinuousMoveAction direction = XPTZ_MOVE_UP;
            for (const Direction& candidate : kDirections) {
                if (direction_ == candidate.name) direction = candidate.action;
            }
            const ts_PTZSpeed speed{speed_, speed_};
            operation = [camera, direction, speed] { camera->PTZContinueMove(direction, speed); };
            done = "ptz move " + direction_;
            break;
        }
        case Action::PtzStop:
            operation = [camera] { camera->PTZContinueMoveStop(); };
            done = "ptz stop";
            break;
        case Action::Preset: {
            const XPTZPreset preset = preset_operation_ == "goto"  ? XPTZ_PRESET_GOTO
                                      : preset_operation_ == "set" ? XPTZ_PRESET_SET
                                                                   : XPTZ_PRESET_REMOVE;
            const int32_t number = preset_;
            operation = [camera, preset, number] { camera->PTZPresetOperation(preset, number); };
            done = "preset " + preset_operation_ + " " + std::to_string(preset_);
            break;
        }
        case Action::Home:
            operation = [camera] { camera->PanGotoHomePosition(); };
            done = "home";
            break;
        case Action::Focus:
            if (focus_operation_ == "stop") {
                operation = [camera] { camera->ImageFocusStop(); };
            } else {
                const XImageFocus focus =
                    focus_operation_ == "near" ? XIMAGE_FOCUS_NEAR : XIMAGE_FOCUS_FAR;
                const int32_t value = focus_speed_;
                operation = [camera, focus, value] { camera->ImageFocus(focus, value); };
            }
            done = "focus " + focus_operation_;
            break;
        case Action::ImagingGet:
            operation = [camera, &imaging] { imaging = camera->GetImagingSettings(); };
            break;
        case Action::EncoderGet:
            operation = [camera, &encoder] { encoder = camera->GetVideoEncoderConfiguration(); };
            break;
        case Action::EncoderOptions:
            operation = [camera, &options] {
                options = camera->GetVideoEncoderConfigurationOptions();
            };
            break;
        default:
            return kExitUsage;
    }

    const std::string printed = runBounded(operation, timeout_ms_, late());
    // The options look-up prints nothing: an empty result is its failure.
    if (!printed.empty() || (action == Action::EncoderOptions && !options)) {
        return refused(address_, printed.empty() ? "no media service or profile" : printed);
    }
    if (camera->last_result() < 0 && !done.empty()) {
        std::fprintf(stderr, "kestrine: the camera at %s did not carry out %s\n", address_.c_str(),
                     done.c_str());
        return kExitFailed;
    }
    switch (action) {
        case Action::ImagingGet:
            if (!imaging) {
                std::fprintf(stderr, "kestrine: the camera at %s gave no imaging settings\n",
                             address_.c_str());
                return kExitFailed;
            }
            printImaging(*imaging, json_);
            return kExitOk;
        case Action::EncoderGet:
            // The library hands back its record whatever the camera said: zeros are no answer.
            if (!encoder || (encoder->Width == 0 && encoder->Height == 0)) {
                std::fprintf(stderr,
                             "kestrine: the camera at %s gave no video encoder configuration\n",
                             address_.c_str());
                return kExitFailed;
            }
            printEncoder(*encoder, json_);
            return kExitOk;
        case Action::EncoderOptions:
            if (emptyOptions(*options)) {
                std::fprintf(stderr, "kestrine: the camera at %s gave no video encoder options\n",
                             address_.c_str());
                return kExitFailed;
            }
            printOptions(*options, json_);
            return kExitOk;
        default:
            break;
    }
    if (json_) {
        Json::Value out;
        out["action"] = done;
        out["result"] = "ok";
        printJson(out);
    } else {
        std::fprintf(Out(), "%s: ok\n", done.c_str());
    }
    return kExitOk;
}

int CameraCommand::runImagingSet() {
    const ImagingChanges& c = imaging_;
    const auto given = [](const CLI::Option* option) { return option->count() > 0; };
    const bool exposure_values =
        given(c.given_exposure_time) || given(c.given_gain) || given(c.given_iris);
    const bool balance_gains = given(c.given_cr_gain) || given(c.given_cb_gain);
    const bool any = given(c.given_brightness) || given(c.given_contrast) ||
                     given(c.given_saturation) || given(c.given_sharpness) ||
                     !c.exposure_mode.empty() || exposure_values || !c.focus_mode.empty() ||
                     !c.white_balance.empty() || balance_gains || !c.ir_cut.empty();
    if (!any) {
        std::fprintf(stderr,
                     "kestrine: imaging set needs at least one setting (--brightness, "
                     "--contrast, ...)\n");
        return kExitUsage;
    }
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    const auto read = [&](std::shared_ptr<ImagingSettings>* out) {
        return runBounded([camera, out] { *out = camera->GetImagingSettings(); }, timeout_ms_,
                          late());
    };

    // Exposure and white balance values travel with their mode: keep the camera's when none is
    // given.
    int32_t exposure_mode = indexOf(c.exposure_mode, kModes, 2);
    int32_t balance_mode = indexOf(c.white_balance, kModes, 2);
    if ((exposure_values && exposure_mode < 0) || (balance_gains && balance_mode < 0)) {
        std::shared_ptr<ImagingSettings> current;
        const std::string printed = read(&current);
        if (!printed.empty()) return refused(address_, printed);
        if (exposure_values && exposure_mode < 0 && current && current->Exposure != nullptr) {
            exposure_mode = current->Exposure->Mode;
        }
        if (balance_gains && balance_mode < 0 && current && current->WhiteBalance != nullptr) {
            balance_mode = current->WhiteBalance->Mode;
        }
        if ((exposure_values && exposure_mode < 0) || (balance_gains && balance_mode < 0)) {
            std::fprintf(stderr,
                         "kestrine: the camera at %s did not tell its exposure or white balance "
                         "mode: give --exposure-mode or --white-balance\n",
                         address_.c_str());
            return kExitFailed;
        }
    }

    auto request = std::make_shared<ImagingSettings>();
    if (given(c.given_brightness)) request->Brightness = new float(c.brightness);
    if (given(c.given_contrast)) request->Contrast = new float(c.contrast);
    if (given(c.given_saturation)) request->ColorSaturation = new float(c.saturation);
    if (given(c.given_sharpness)) request->Sharpness = new float(c.sharpness);
    if (exposure_mode >= 0) {
        request->Exposure = new Exposure;
        request->Exposure->Mode = exposure_mode;
        if (given(c.given_exposure_time))
            request->Exposure->ExposureTime = new float(c.exposure_time);
        if (given(c.given_gain)) request->Exposure->Gain = new float(c.gain);
        if (given(c.given_iris)) request->Exposure->Iris = new float(c.iris);
    }
    if (!c.focus_mode.empty()) {
        request->Focus = new Focus;
        request->Focus->AutoFocusMode = indexOf(c.focus_mode, kModes, 2);
    }
    if (balance_mode >= 0) {
        request->WhiteBalance = new WhiteBalance;
        request->WhiteBalance->Mode = balance_mode;
        if (given(c.given_cr_gain)) request->WhiteBalance->CrGain = new float(c.cr_gain);
        if (given(c.given_cb_gain)) request->WhiteBalance->CbGain = new float(c.cb_gain);
    }
    if (!c.ir_cut.empty()) request->IrCutFilter = new int32_t(indexOf(c.ir_cut, kIrCut, 3));

    std::string printed =
        runBounded([camera, request] { camera->SetImagingSettings(request); }, timeout_ms_, late());
    if (!printed.empty()) return refused(address_, printed);

    // The setter reports nothing: read the settings back. Sharpness and the infrared filter are
    // not among what the library reads, so they cannot be checked.
    std::shared_ptr<ImagingSettings> now;
    printed = read(&now);
    if (!printed.empty()) return refused(address_, printed);
    if (!now) {
        std::fprintf(stderr,
                     "kestrine: the camera at %s gave no imaging settings after the change\n",
                     address_.c_str());
        return kExitFailed;
    }
    struct Check {
        const char* name;
        const float* asked;
        const float* kept;
    };
    const Exposure* exposure = now->Exposure;
    const WhiteBalance* balance = now->WhiteBalance;
    const Check checks[] = {
        {"brightness", request->Brightness, now->Brightness},
        {"contrast", request->Contrast, now->Contrast},
        {"saturation", request->ColorSaturation, now->ColorSaturation},
        {"exposure time", request->Exposure ? request->Exposure->ExposureTime : nullptr,
         exposure ? exposure->ExposureTime : nullptr},
        {"gain", request->Exposure ? request->Exposure->Gain : nullptr,
         exposure ? exposure->Gain : nullptr},
        {"iris", request->Exposure ? request->Exposure->Iris : nullptr,
         exposure ? exposure->Iris : nullptr},
        {"Cr gain", request->WhiteBalance ? request->WhiteBalance->CrGain : nullptr,
         balance ? balance->CrGain : nullptr},
        {"Cb gain", request->WhiteBalance ? request->WhiteBalance->CbGain : nullptr,
         balance ? balance->CbGain : nullptr},
    };
    for (const Check& check : checks) {
        if (check.asked == nullptr || check.kept == nullptr || same(*check.kept, *check.asked)) {
            continue;
        }
        std::fprintf(stderr, "kestrine: the camera at %s kept %s at %s (asked for %s)\n",
                     address_.c_str(), check.name, number(*check.kept).c_str(),
                     number(*check.asked).c_str());
        return kExitFailed;
    }
    struct ModeCheck {
        const char* name;
        int32_t asked;
        int32_t kept;
    };
    const ModeCheck modes[] = {
        {"exposure mode", request->Exposure ? request->Exposure->Mode : -1,
         exposure ? exposure->Mode : -1},
        {"focus mode", request->Focus ? request->Focus->AutoFocusMode : -1,
         now->Focus ? now->Focus->AutoFocusMode : -1},
        {"white balance mode", request->WhiteBalance ? request->WhiteBalance->Mode : -1,
         balance ? balance->Mode : -1},
    };
    for (const ModeCheck& check : modes) {
        if (check.asked < 0 || check.kept < 0 || check.asked == check.kept) continue;
        std::fprintf(stderr, "kestrine: the camera at %s kept %s at %s (asked for %s)\n",
                     address_.c_str(), check.name, modeName(check.kept).c_str(),
                     modeName(check.asked).c_str());
        return kExitFailed;
    }
    if (json_) {
        Json::Value out;
        out["action"] = "imaging set";
        out["result"] = "ok";
        printJson(out);
    } else {
        std::fprintf(Out(), "imaging set: ok\n");
    }
    return kExitOk;
}

int CameraCommand::runEncoderSet() {
    const EncoderChanges& e = encoder_;
    auto request = std::make_shared<ts_VideoEncoderConfiguration>();
    // Zeros, and an encoding below 0, keep the camera's values.
    request->Encoding = e.encoding.empty() ? -1 : indexOf(e.encoding, kEncodings, 3);
    request->Width = e.width;
    request->Height = e.height;
    request->FrameRate = e.frame_rate;
    request->BitrateLimit = e.bitrate;
    request->Quality = e.quality;
    request->GovLength = e.gov_length;
    request->EncodingInterval = e.encoding_interval;
    if (request->Encoding < 0 && e.width == 0 && e.height == 0 && e.frame_rate == 0 &&
        e.bitrate == 0 && e.quality == 0 && e.gov_length == 0 && e.encoding_interval == 0) {
        std::fprintf(stderr,
                     "kestrine: encoder set needs at least one value (--width, --frame-rate, "
                     "...)\n");
        return kExitUsage;
    }
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::string printed = runBounded(
        [camera, request] { camera->SetVideoEncoderConfiguration(request); }, timeout_ms_, late());
    std::shared_ptr<ts_VideoEncoderConfiguration> now;
    if (printed.empty()) {
        // The setter reports nothing: read the configuration back.
        printed = runBounded([camera, &now] { now = camera->GetVideoEncoderConfiguration(); },
                             timeout_ms_, late());
    }
    if (!printed.empty()) {
        return refused(address_, printed);
    }
    if (!now || (now->Width == 0 && now->Height == 0)) {
        std::fprintf(stderr,
                     "kestrine: the camera at %s gave no video encoder configuration after the "
                     "change\n",
                     address_.c_str());
        return kExitFailed;
    }
    struct Check {
        const char* name;
        int32_t asked;
        int32_t kept;
    };
    const Check checks[] = {
        {"width", request->Width, now->Width},
        {"height", request->Height, now->Height},
        {"frame rate", request->FrameRate, now->FrameRate},
        {"bitrate", request->BitrateLimit, now->BitrateLimit},
        {"quality", request->Quality, now->Quality},
        {"gov length", request->GovLength, now->GovLength},
        {"encoding interval", request->EncodingInterval, now->EncodingInterval},
    };
    for (const Check& check : checks) {
        if (check.asked == 0 || check.asked == check.kept) continue;
        std::fprintf(stderr, "kestrine: the camera at %s kept the %s at %d (asked for %d)\n",
                     address_.c_str(), check.name, check.kept, check.asked);
        return kExitFailed;
    }
    if (request->Encoding >= 0 && request->Encoding != now->Encoding) {
        std::fprintf(stderr, "kestrine: the camera at %s kept the encoding %s (asked for %s)\n",
                     address_.c_str(), encodingName(now->Encoding).c_str(),
                     encodingName(request->Encoding).c_str());
        return kExitFailed;
    }
    if (json_) {
        Json::Value out;
        out["action"] = "encoder set";
        out["result"] = "ok";
        printJson(out);
    } else {
        std::fprintf(Out(), "encoder set: ok\n");
    }
    return kExitOk;
}

int CameraCommand::runDiscover() {
    // The search calls back on the thread that runs it.
    struct Found {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    static Found* const found = new Found();  // the search may outlive a timed-out Run
    XOnvifSearchTask* const search = XOnvifSearchTask::Get();
    search->set_cb(
        [](const char* text, int length, void* user) {
            auto* into = static_cast<Found*>(user);
            // The length counts the terminating zero.
            const std::string line(text, strnlen(text, static_cast<size_t>(std::max(length, 0))));
            std::lock_guard<std::mutex> lock(into->mutex);
            into->lines.push_back(line);
        },
        found);
    const std::string printed =
        runBounded([search] { search->Init(); }, timeout_ms_, "the ONVIF search did not end");
    if (!printed.empty()) std::fprintf(stderr, "%s", printed.c_str());
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(found->mutex);
        lines = found->lines;
    }
    if (lines.empty()) {
        std::fprintf(stderr,
                     "kestrine: no ONVIF camera answered on any adapter with a default gateway\n");
        return kExitFailed;
    }
    if (!json_) {
        for (const std::string& line : lines) std::fprintf(Out(), "%s\n", Printable(line).c_str());
        return kExitOk;
    }
    Json::Value cameras(Json::arrayValue);
    for (const std::string& line : lines) cameras.append(discoveryJson(line));
    printJson(cameras);
    return kExitOk;
}

}  // namespace kestrine::tool
