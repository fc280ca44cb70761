/*
 * Turns the camera data that the ONVIF protocol structures carry into output for a terminal or for
 * scripts: either aligned rows of name and value, or one JSON document written through printJson.
 * The name tables and indexOf translate command-line words into the integer codes those structures
 * use. modeName and encodingName translate codes back, and fall back to the bare number outside a
 * table. printImaging and printOptions fill a Json object while they print rows and emit it only
 * at the end in JSON mode, so both forms carry the same fields; printEncoder branches on the mode
 * instead. Fields held by null pointers are left out of both forms.
 */
#include "CameraOutput.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Command.h"
#include "TerminalText.h"

namespace kestrine::tool::camera {

// The index is the integer encoding code: 0 JPEG, 1 MPEG4, 2 H264. encodingName, indexOf and the
// H264 test in the encoder range check all rely on this order.
const char* const kEncodings[3] = {"JPEG", "MPEG4", "H264"};
// Index 0 is automatic and 1 manual, which is the value sent and read back as the exposure, focus
// and white balance mode.
const char* const kModes[2] = {"AUTO", "MANUAL"};
// indexOf over this table gives the value sent for --ir-cut, so the order fixes the codes: ON 0,
// OFF 1, AUTO 2.
const char* const kIrCut[3] = {"ON", "OFF", "AUTO"};

namespace {

// A range of 0..100 gives the object {"min": 0, "max": 100}.
Json::Value range(const ts_IntRange& value) {
    Json::Value out;
    out["min"] = value.Min;
    out["max"] = value.Max;
    return out;
}

std::string rangeText(const ts_IntRange& value) {
    return std::to_string(value.Min) + ".." + std::to_string(value.Max);
}

// The resolutions and ranges of one encoding's options.
struct OptionRanges {
    // This is the count as the camera reports it; printOptions caps it at kVideoResolutionSlots
    // before reading resolutions.
    int32_t count = 0;
    const ts_VideoResolution* resolutions = nullptr;
    // A null range pointer is skipped when printing.
    std::vector<std::pair<const char*, const ts_IntRange*>> ranges;  // JSON key, range
};

}  // namespace

// The search ignores case, so "Manual" against kModes gives 1. An empty or unknown name gives -1,
// which callers treat as not given.
int indexOf(const std::string& name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(name.c_str(), names[i]) == 0) return i;
    }
    return -1;
}

std::string modeName(int32_t mode) {
    // 1 gives "MANUAL", while 5 or -1 give "5" or "-1", so unexpected codes still show.
    return mode == 0 || mode == 1 ? kModes[mode] : std::to_string(mode);
}

std::string encodingName(int32_t encoding) {
    return encoding >= 0 && encoding <= 2 ? kEncodings[encoding] : std::to_string(encoding);
}

std::string number(float value) {
    char text[32];
    // %g prints up to six significant digits without trailing zeros: 50.0 prints "50" and 0.25
    // prints "0.25".
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

bool same(float kept, float asked) {
    // The tolerance is 0.1 percent of the asked value, but never below 0.001. Asked 50, a kept
    // 50.04 counts as the same and 50.06 does not; asked 0.2, a kept 0.2009 counts as the same.
    return std::fabs(kept - asked) <= 1e-3f * std::max(1.0f, std::fabs(asked));
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Every JSON output goes through here as one document followed by a newline.
    builder["indentation"] = "  ";
    std::fprintf(Out(), "%s\n", Json::writeString(builder, value).c_str());
}

void printRow(const std::string& name, const std::string& value) {
    // Names shorter than 22 columns are padded so values line up; a longer name is not cut and
    // pushes its value to the right.
    std::fprintf(Out(), "%-22s %s\n", Printable(name).c_str(), Printable(value).c_str());
}

void printImaging(const ImagingSettings& settings, bool json) {
    Json::Value out(Json::objectValue);
    // Each present value is recorded in the JSON object and, in text mode, printed straight away,
    // so rows follow the order of these calls.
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
        // The exposure object appears only when the camera reported exposure, and then it always
        // holds its mode.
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
    // In text mode the object built above is discarded.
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
    // Only the text form gets the kbit/s unit; JSON keeps the bare number.
    printRow("bitrate", std::to_string(c.BitrateLimit) + " kbit/s");
    printRow("encoding interval", std::to_string(c.EncodingInterval));
    printRow("gov length", std::to_string(c.GovLength));
}

void printOptions(const VideoEncoderConfigurationOptions& options, bool json) {
    std::vector<std::pair<const char*, OptionRanges>> codecs;
    // JPEG and YUY2 share this layout with two ranges. H264 has its own structure with four, so it
    // is added separately between them, which keeps the order JPEG, H264, YUY2.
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
    // The quality range belongs to no codec, so it is printed first, above the codec rows.
    if (options.QualityRange != nullptr) {
        out["qualityRange"] = range(*options.QualityRange);
        if (!json) printRow("quality", rangeText(*options.QualityRange));
    }
    for (const auto& [name, codec] : codecs) {
        Json::Value item(Json::objectValue);
        Json::Value resolutions(Json::arrayValue);
        std::string text;
        // A null resolution list counts as none, giving an empty JSON array and an empty text row.
        const int32_t count =
            codec.resolutions != nullptr ? std::min(codec.count, kVideoResolutionSlots) : 0;
        for (int32_t i = 0; i < count; ++i) {
            Json::Value resolution;
            resolution["width"] = codec.resolutions[i].Width;
            resolution["height"] = codec.resolutions[i].Height;
            resolutions.append(resolution);
            // Resolutions are joined by single spaces, e.g. "1920x1080 1280x720".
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
            // Copies the key up to the point where only "Range" is left, turning each capital into
            // a space and its lower case: "govLengthRange" under H264 becomes "H264 gov length".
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
        // Each codec gets one object, keyed by its name.
        out[name] = item;
    }
    if (json) printJson(out);
}

bool emptyOptions(const VideoEncoderConfigurationOptions& options) {
    // The result is true only when the quality range is missing or 0..0 and neither H264 nor JPEG
    // lists a resolution; YUY2 is not looked at.
    const bool no_quality = options.QualityRange == nullptr ||
                            (options.QualityRange->Min == 0 && options.QualityRange->Max == 0);
    const bool no_h264 = options.H264 == nullptr || options.H264->ResolutionsCount == 0;
    const bool no_jpeg = options.JPEG == nullptr || options.JPEG->ResolutionsCount == 0;
    return no_quality && no_h264 && no_jpeg;
}

}  // namespace kestrine::tool::camera
