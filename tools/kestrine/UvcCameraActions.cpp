/*
 * Carries out one UVC camera request. RunUvcCamera initialises the shared protocol object with the
 * request's path and then dispatches on the action string. Read actions gather the camera's
 * answers into a JSON object and print it as "name: value" lines or as indented JSON. Set actions
 * write the new values and read them back to compare. Move and reset actions only send the
 * command, and every action that falls through prints an "ok" line or object. A missing answer
 * goes to stderr with kExitFailed; an unknown action or axis gives kExitUsage.
 */
#include "UvcCameraActions.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Command.h"
#include "Kestrine/devices/XUVCProtocol.h"

namespace kestrine::tool {

// A name's index is cast directly to the absolute or relative move action, and the same order
// lists the fields of the PTZ settings and ranges below.
const char* const kUvcAxes[6] = {"pan", "tilt", "zoom", "exposure", "iris", "focus"};

namespace {

// Returns the index of the name in kUvcAxes, or -1 for any other name, including an empty one.
int axisIndex(const std::string& axis) {
    for (int i = 0; i < 6; ++i) {
        if (axis == kUvcAxes[i]) return i;
    }
    return -1;
}

void print(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::fprintf(Out(), "%s\n", Json::writeString(builder, value).c_str());
}

// Prints the fields as "name: value" lines, or as one JSON object.
void printFields(const Json::Value& fields, bool json) {
    if (json) {
        print(fields);
        return;
    }
    // Lines come out in the order getMemberNames gives, which in jsoncpp is sorted by name, not
    // the order in which fields were added.
    for (const std::string& name : fields.getMemberNames()) {
        const Json::Value& value = fields[name];
        // Nested objects, such as a format's resolutions and frame rates, print as compact JSON;
        // numbers and strings print through asString.
        std::fprintf(
            Out(), "%s: %s\n", name.c_str(),
            value.isObject() ? Json::FastWriter().write(value).c_str() : value.asString().c_str());
    }
}

// The field is added only when the camera reported it; a null pointer leaves the name out of the
// output entirely.
void addFloat(Json::Value* out, const char* name, const float* value) {
    if (value != nullptr) (*out)[name] = static_cast<double>(*value);
}

int ok(const UvcCameraRequest& request) {
    if (request.json) {
        Json::Value out;
        out["action"] = request.action;
        out["result"] = "ok";
        print(out);
    } else {
        std::fprintf(Out(), "%s: ok\n", request.action.c_str());
    }
    return kExitOk;
}

// what continues the message after the path, for example "gave no video format".
int failed(const UvcCameraRequest& request, const char* what) {
    std::fprintf(stderr, "kestrine: the UVC camera at %s %s\n", request.path.c_str(), what);
    return kExitFailed;
}

// Encoding 4 reads as yuy2 and any other value as jpeg; encoder set writes 4 and 0 for these.
const char* encodingName(int32_t encoding) { return encoding == 4 ? "yuy2" : "jpeg"; }

Json::Value videoOptions(const VideoOptions& options) {
    Json::Value out;
    Json::Value sizes(Json::arrayValue);
    // At most kVideoResolutionSlots sizes are read even when the count claims more, each written
    // as WIDTHxHEIGHT, for example 1920x1080.
    for (int i = 0; i < options.ResolutionsCount && i < kVideoResolutionSlots; ++i) {
        sizes.append(std::to_string(options.Resolutions[i].Width) + "x" +
                     std::to_string(options.Resolutions[i].Height));
    }
    out["resolutions"] = sizes;
    if (options.FrameRateRange != nullptr) {
        out["frame_rate_min"] = options.FrameRateRange->Min;
        out["frame_rate_max"] = options.FrameRateRange->Max;
    }
    return out;
}

}  // namespace

int RunUvcCamera(const UvcCameraRequest& request) {
    XUVCProtocol* const camera = XUVCProtocol::Get();
    // The camera is initialised with the request's path before any action; if this fails, nothing
    // is sent.
    if (!camera->Init(request.path.c_str())) {
        std::fprintf(stderr, "kestrine: no UVC camera at %s\n", request.path.c_str());
        return kExitFailed;
    }
    const std::string& action = request.action;
    if (action == "home") {
        camera->PanGotoHomePosition();
    } else if (action == "ptz defaults") {
        camera->SetPTZDefalutSettings();
    } else if (action == "ptz absolute" || action == "ptz relative") {
        const int axis = axisIndex(request.axis);
        // An unknown axis ends here without a message.
        if (axis < 0) return kExitUsage;
        if (action == "ptz absolute") {
            camera->PTZAbsoluteMove(static_cast<XPTZAbsoluteMoveAction>(axis), request.value);
        } else {
            camera->PTZRelativeMove(static_cast<XPTZRelativeMoveAction>(axis), request.value);
        }
    } else if (action == "ptz get" || action == "ptz options") {
        Json::Value out(Json::objectValue);
        if (action == "ptz get") {
            const std::shared_ptr<PTZSettings> settings = camera->GetPTZSettings();
            if (!settings) return failed(request, "gave no PTZ settings");
            // The order matches kUvcAxes, so index i names its field; an axis the camera leaves
            // null is left out.
            const int32_t* values[] = {settings->pan,      settings->tilt, settings->zoom,
                                       settings->exposure, settings->iris, settings->focus};
            for (int i = 0; i < 6; ++i) {
                if (values[i] != nullptr) out[kUvcAxes[i]] = *values[i];
            }
        } else {
            const std::shared_ptr<ts_PTZSettingsOptions> ranges = camera->GetPTZSettingsOptions();
            if (!ranges) return failed(request, "gave no PTZ ranges");
            const ts_IntRange* values[] = {&ranges->pan,      &ranges->tilt, &ranges->zoom,
                                           &ranges->exposure, &ranges->iris, &ranges->focus};
            for (int i = 0; i < 6; ++i) {
                // Each range prints as a MIN..MAX string, for example 0..100, and all six axes
                // always appear.
                out[kUvcAxes[i]] =
                    std::to_string(values[i]->Min) + ".." + std::to_string(values[i]->Max);
            }
        }
        printFields(out, request.json);
        return kExitOk;
    } else if (action == "imaging get") {
        const std::shared_ptr<ImagingSettings> now = camera->GetImagingSettings();
        if (!now) return failed(request, "gave no picture settings");
        Json::Value out(Json::objectValue);
        addFloat(&out, "brightness", now->Brightness);
        addFloat(&out, "contrast", now->Contrast);
        addFloat(&out, "hue", now->Hue);
        addFloat(&out, "saturation", now->ColorSaturation);
        addFloat(&out, "sharpness", now->Sharpness);
        addFloat(&out, "gamma", now->Gamma);
        // White balance and backlight are nested, so their values are read only when the outer
        // struct is present.
        if (now->WhiteBalance != nullptr) addFloat(&out, "cb-gain", now->WhiteBalance->CbGain);
        if (now->BacklightCompensation != nullptr) {
            addFloat(&out, "backlight", now->BacklightCompensation->Level);
        }
        addFloat(&out, "gain", now->Gain);
        printFields(out, request.json);
        return kExitOk;
    } else if (action == "imaging set") {
        auto settings = std::make_shared<ImagingSettings>();
        // Names other than these six are skipped without a message, and any field that is not
        // given stays null in the request.
        for (const auto& [name, value] : request.imaging) {
            if (name == "brightness") settings->Brightness = new float(value);
            if (name == "contrast") settings->Contrast = new float(value);
            if (name == "saturation") settings->ColorSaturation = new float(value);
            if (name == "sharpness") settings->Sharpness = new float(value);
            if (name == "gain") settings->Gain = new float(value);
            if (name == "cb-gain") {
                settings->WhiteBalance = new WhiteBalance;
                settings->WhiteBalance->CbGain = new float(value);
            }
        }
        camera->SetImagingSettings(settings);
        // The setter reports nothing: read the settings back.
        const std::shared_ptr<ImagingSettings> now = camera->GetImagingSettings();
        if (!now) return failed(request, "gave no picture settings after the change");
        const struct {
            const float* asked;
            const float* kept;
        } checks[] = {
            {settings->Brightness, now->Brightness},
            {settings->Contrast, now->Contrast},
            {settings->ColorSaturation, now->ColorSaturation},
            {settings->Sharpness, now->Sharpness},
            {settings->Gain, now->Gain},
            {settings->WhiteBalance != nullptr ? settings->WhiteBalance->CbGain : nullptr,
             now->WhiteBalance != nullptr ? now->WhiteBalance->CbGain : nullptr},
        };
        // Each asked value is truncated toward zero to an int before the compare, so an asked 52.7
        // passes when 52 is kept; a field the camera no longer reports counts as a change.
        for (const auto& check : checks) {
            // Cameras take whole numbers in their own range.
            if (check.asked != nullptr &&
                (check.kept == nullptr ||
                 *check.kept != static_cast<float>(static_cast<int32_t>(*check.asked)))) {
                return failed(request, "kept another picture setting");
            }
        }
    } else if (action == "encoder get") {
        const std::shared_ptr<ts_VideoEncoderConfiguration> now =
            camera->GetVideoEncoderConfiguration();
        if (!now) return failed(request, "gave no video format");
        Json::Value out(Json::objectValue);
        out["encoding"] = encodingName(now->Encoding);
        out["width"] = now->Width;
        out["height"] = now->Height;
        out["frame_rate"] = now->FrameRate;
        printFields(out, request.json);
        return kExitOk;
    } else if (action == "encoder set") {
        const std::shared_ptr<ts_VideoEncoderConfiguration> now =
            camera->GetVideoEncoderConfiguration();
        if (!now) return failed(request, "gave no video format");
        // What is not given stays as the camera has it.
        if (request.encoding == "yuy2") now->Encoding = 4;
        if (request.encoding == "jpeg") now->Encoding = 0;
        if (request.width > 0) now->Width = request.width;
        if (request.height > 0) now->Height = request.height;
        if (request.frame_rate > 0) now->FrameRate = request.frame_rate;
        camera->SetVideoEncoderConfiguration(now);
        const std::shared_ptr<ts_VideoEncoderConfiguration> after =
            camera->GetVideoEncoderConfiguration();
        // Width, height and encoding must come back as written; the frame rate is not compared.
        if (!after || after->Width != now->Width || after->Height != now->Height ||
            after->Encoding != now->Encoding) {
            return failed(request, "kept another video format");
        }
    } else if (action == "encoder options") {
        const std::shared_ptr<VideoEncoderConfigurationOptions> options =
            camera->GetVideoEncoderConfigurationOptions();
        // This fails only when neither format is offered; if either one is offered, it is printed.
        if (!options || (options->JPEG == nullptr && options->YUY2 == nullptr)) {
            return failed(request, "gave no video formats");
        }
        Json::Value out(Json::objectValue);
        if (options->JPEG != nullptr) out["jpeg"] = videoOptions(*options->JPEG);
        if (options->YUY2 != nullptr) out["yuy2"] = videoOptions(*options->YUY2);
        printFields(out, request.json);
        return kExitOk;
    } else {
        // Any other action string reaches this branch.
        std::fprintf(stderr, "kestrine: camera %s is not offered by UVC cameras\n", action.c_str());
        return kExitUsage;
    }
    // Actions with no output of their own (moves, resets and checked sets) report ok here.
    return ok(request);
}

}  // namespace kestrine::tool
