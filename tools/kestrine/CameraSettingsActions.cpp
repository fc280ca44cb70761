// kestrine camera: picture (imaging) settings and the video encoder configuration. Values are
// checked against the ranges the camera gives before they are sent, and every change is read
// back: the camera's refusal and a value it kept are both failures.

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "CameraCommand.h"
#include "CameraOutput.h"
#include "Kestrine/devices/XOnvifProtocol.h"

namespace kestrine::tool {

using namespace camera;

namespace {

// "kestrine: --brightness 150 is outside the camera's range 0..100"; false then.
bool within(const char* option, float value, float min, float max) {
    // Both ends are inclusive, so 100 within 0..100 passes. A comparison that fails for any
    // reason, such as a NaN value, is reported as outside the range.
    if (value >= min && value <= max) return true;
    std::fprintf(stderr, "kestrine: %s %s is outside the camera's range %s..%s\n", option,
                 number(value).c_str(), number(min).c_str(), number(max).c_str());
    return false;
}

}  // namespace

// Registers imaging get and set, and encoder get, options and set. The numeric imaging options
// keep their CLI::Option pointers in the given_ fields, so runImagingSet can tell a value not
// given from a given 0. The mode options are strings where empty means not given, and the encoder
// options are integers where 0 means not given.
void CameraCommand::registerSettings(CLI::App* camera) {
    CLI::App* imaging = camera->add_subcommand("imaging", "Picture settings");
    imaging->fallthrough();
    imaging->require_subcommand(1);
    leaf(imaging, "get", "Show the picture settings", Action::ImagingGet);
    CLI::App* set =
        leaf(imaging, "set", "Change the given picture settings only", Action::ImagingSet);
    // Options bind to fields of the imaging_ member, which runImagingSet and checkImagingRanges
    // read after parsing.
    ImagingChanges& c = imaging_;
    c.given_brightness = set->add_option("--brightness", c.brightness, "Brightness");
    c.given_contrast = set->add_option("--contrast", c.contrast, "Contrast");
    c.given_saturation = set->add_option("--saturation", c.saturation, "Color saturation");
    c.given_sharpness = set->add_option("--sharpness", c.sharpness, "Sharpness");
    // Any case is accepted; indexOf also ignores case, so "Manual" is sent as 1.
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

    CLI::App* encoder = camera->add_subcommand("encoder", "Video encoder configuration");
    encoder->fallthrough();
    encoder->require_subcommand(1);
    leaf(encoder, "get", "Show the video encoder configuration", Action::EncoderGet);
    leaf(encoder, "options", "Show what the video encoder accepts", Action::EncoderOptions);
    CLI::App* change =
        leaf(encoder, "set", "Change the given encoder values only", Action::EncoderSet);
    // PositiveNumber rejects 0 and below, so a value the user gives is never the 0 that
    // runEncoderSet treats as not given.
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
    change->add_option("--encoding", e.encoding, "jpeg, mpeg4 or h264; jpeg or yuy2 (UVC)")
        ->check(CLI::IsMember({"jpeg", "mpeg4", "h264", "yuy2"}, CLI::ignore_case));
}

// Fetches the camera's imaging ranges and tests each given option against its range before
// anything is sent. The first value out of range gives kExitUsage, so a usage error leaves the
// camera untouched.
int CameraCommand::checkImagingRanges() {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    ts_OnvifImagingOptions options;
    bool ok = false;
    call([camera, &options, &ok] { ok = camera->GetImagingOptions(&options); });
    // A camera that gives no options leaves the check to itself.
    if (!ok) return camera->last_result() == -3 || camera->last_result() == -4 ? kExitOk
                                                                              : failed("imaging set");
    const ImagingChanges& c = imaging_;
    // range refers into options, which lives until the end of this function, past every use of the
    // checks array.
    struct Check {
        const char* option;
        const CLI::Option* given;
        float value;
        const ts_OnvifRange& range;
    };
    // Each entry names the option as it appears in the error message.
    const Check checks[] = {
        {"--brightness", c.given_brightness, c.brightness, options.brightness},
        {"--contrast", c.given_contrast, c.contrast, options.contrast},
        {"--saturation", c.given_saturation, c.saturation, options.color_saturation},
        {"--sharpness", c.given_sharpness, c.sharpness, options.sharpness},
        {"--exposure-time", c.given_exposure_time, c.exposure_time, options.exposure_time},
        {"--gain", c.given_gain, c.gain, options.gain},
        {"--iris", c.given_iris, c.iris, options.iris},
        {"--cr-gain", c.given_cr_gain, c.cr_gain, options.cr_gain},
        {"--cb-gain", c.given_cb_gain, c.cb_gain, options.cb_gain},
    };
    for (const Check& check : checks) {
        // An option not given is skipped whatever its default value, and so is one whose range the
        // camera did not report.
        if (check.given->count() == 0 || !check.range.present) continue;
        if (!within(check.option, check.value, check.range.min, check.range.max)) {
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Follows the same flow for the encoder: fetch the options, test the integer request against them,
// and return kExitOk when nothing is out of range. request is the one runEncoderSet is about to
// send.
int CameraCommand::checkEncoderRanges(const ts_VideoEncoderConfiguration& request) {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::shared_ptr<VideoEncoderConfigurationOptions> options;
    call([camera, &options] { options = camera->GetVideoEncoderConfigurationOptions(); });
    // The results -3 and -4 skip the check, as in checkImagingRanges; any other failure goes
    // through failed.
    if (!options || camera->last_result() < 0) {
        return camera->last_result() == -3 || camera->last_result() == -4 ? kExitOk
                                                                           : failed("encoder set");
    }
    struct Check {
        const char* option;
        int32_t value;
        const ts_IntRange* range;
    };
    // Frame rate, gov length, encoding interval and bitrate are checked against the H264 ranges
    // only, whatever encoding is asked for, while quality uses the top-level range. Without H264
    // options those four go unchecked.
    const H264Options* h264 = options->H264;
    const Check checks[] = {
        {"--quality", request.Quality, options->QualityRange},
        {"--frame-rate", request.FrameRate, h264 ? h264->FrameRateRange : nullptr},
        {"--gov-length", request.GovLength, h264 ? h264->GovLengthRange : nullptr},
        {"--encoding-interval", request.EncodingInterval,
         h264 ? h264->EncodingIntervalRange : nullptr},
        {"--bitrate", request.BitrateLimit, h264 ? h264->BitrateRange : nullptr},
    };
    // A value of 0 was not asked for and is skipped. For example, with a bitrate range of
    // 32..16384, --bitrate 8000 passes and --bitrate 20000 ends with kExitUsage.
    for (const Check& check : checks) {
        // A range of 0..0 is one the camera did not give.
        if (check.value == 0 || check.range == nullptr ||
            (check.range->Min == 0 && check.range->Max == 0)) {
            continue;
        }
        if (!within(check.option, static_cast<float>(check.value),
                    static_cast<float>(check.range->Min), static_cast<float>(check.range->Max))) {
            return kExitUsage;
        }
    }
    // The resolution is checked only when width and height are both given, the camera lists H264
    // resolutions, and the encoding is either kept (below 0) or H264 (2); --width alone goes
    // unchecked.
    if (h264 != nullptr && h264->ResolutionsCount > 0 && request.Width > 0 && request.Height > 0 &&
        (request.Encoding < 0 || request.Encoding == 2)) {
        std::string listed;
        // The count is capped at kVideoResolutionSlots, as in the printed list.
        const int32_t count = std::min(h264->ResolutionsCount, kVideoResolutionSlots);
        for (int32_t i = 0; i < count; ++i) {
            const ts_VideoResolution& r = h264->Resolutions[i];
            // Both sides must match exactly. 1280x720 fails if the camera lists only 1920x1080 and
            // 1280x960, and the message then shows that list.
            if (r.Width == request.Width && r.Height == request.Height) return kExitOk;
            listed += (listed.empty() ? "" : " ") + std::to_string(r.Width) + "x" +
                      std::to_string(r.Height);
        }
        std::fprintf(stderr, "kestrine: %dx%d is not among the camera's resolutions (%s)\n",
                     request.Width, request.Height, listed.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// Only a null result counts as a failure here; last_result is not consulted.
int CameraCommand::runImagingGet() {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::shared_ptr<ImagingSettings> imaging;
    call([camera, &imaging] { imaging = camera->GetImagingSettings(); });
    if (!imaging) return failed("imaging get");
    printImaging(*imaging, json_);
    return kExitOk;
}

int CameraCommand::runEncoderGet() {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::shared_ptr<ts_VideoEncoderConfiguration> encoder;
    call([camera, &encoder] { encoder = camera->GetVideoEncoderConfiguration(); });
    // Both a null configuration and a negative result count as a failure.
    if (!encoder || camera->last_result() < 0) return failed("encoder get");
    printEncoder(*encoder, json_);
    return kExitOk;
}

int CameraCommand::runEncoderOptions() {
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    std::shared_ptr<VideoEncoderConfigurationOptions> options;
    call([camera, &options] { options = camera->GetVideoEncoderConfigurationOptions(); });
    if (!options || camera->last_result() < 0) return failed("encoder options");
    // An all-empty answer fails with kExitFailed instead of printing empty tables.
    if (emptyOptions(*options)) {
        std::fprintf(stderr, "kestrine: the camera at %s gave no video encoder options\n",
                     address_.c_str());
        return kExitFailed;
    }
    printOptions(*options, json_);
    return kExitOk;
}

// Runs in a fixed order: require at least one setting, check ranges, settle the exposure and white
// balance modes, build and send the request, then read the settings back and compare values and
// modes. The first problem ends the run.
int CameraCommand::runImagingSet() {
    const ImagingChanges& c = imaging_;
    // An option counts as given when it appeared on the command line, even with the value 0.
    const auto given = [](const CLI::Option* option) { return option->count() > 0; };
    const bool exposure_values =
        given(c.given_exposure_time) || given(c.given_gain) || given(c.given_iris);
    const bool balance_gains = given(c.given_cr_gain) || given(c.given_cb_gain);
    // Mode strings count as given when they are non-empty.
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
    // Stores the fetched settings through out and reports whether any came back; last_result is
    // not looked at.
    const auto read = [&](std::shared_ptr<ImagingSettings>* out) {
        call([camera, out] { *out = camera->GetImagingSettings(); });
        return *out != nullptr;
    };
    // The check runs before any reading or writing, so a value out of range never reaches the
    // camera.
    if (const int status = checkImagingRanges(); status != kExitOk) return status;

    // Exposure and white balance values travel with their mode: keep the camera's when none is
    // given.
    int32_t exposure_mode = indexOf(c.exposure_mode, kModes, 2);
    // Both are -1 when the option was not given.
    int32_t balance_mode = indexOf(c.white_balance, kModes, 2);
    // Values given without their mode borrow the camera's current mode: --gain 6 alone, on a
    // camera in manual exposure, sends exposure with mode 1 and gain 6. If the camera reports no
    // such section, the run stops and asks for the mode option.
    if ((exposure_values && exposure_mode < 0) || (balance_gains && balance_mode < 0)) {
        std::shared_ptr<ImagingSettings> current;
        if (!read(&current)) return failed("imaging get");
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

    // Only given settings are filled in. Everything else stays null, which also makes the
    // read-back below skip it.
    auto request = std::make_shared<ImagingSettings>();
    if (given(c.given_brightness)) request->Brightness = new float(c.brightness);
    if (given(c.given_contrast)) request->Contrast = new float(c.contrast);
    if (given(c.given_saturation)) request->ColorSaturation = new float(c.saturation);
    if (given(c.given_sharpness)) request->Sharpness = new float(c.sharpness);
    // A known mode, given or borrowed, is enough to send the exposure section, so --exposure-mode
    // alone sends it with no values.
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
        // The registration check allows only auto or manual, so this is 0 or 1.
        request->Focus->AutoFocusMode = indexOf(c.focus_mode, kModes, 2);
    }
    if (balance_mode >= 0) {
        request->WhiteBalance = new WhiteBalance;
        request->WhiteBalance->Mode = balance_mode;
        if (given(c.given_cr_gain)) request->WhiteBalance->CrGain = new float(c.cr_gain);
        if (given(c.given_cb_gain)) request->WhiteBalance->CbGain = new float(c.cb_gain);
    }
    // ON, OFF and AUTO become 0, 1 and 2 through kIrCut.
    if (!c.ir_cut.empty()) request->IrCutFilter = new int32_t(indexOf(c.ir_cut, kIrCut, 3));

    call([camera, request] { camera->SetImagingSettings(request); });
    // A refusal is reported before any read-back.
    if (camera->last_result() < 0) return failed("imaging set");

    // Some cameras take a change and keep their value: read the settings back. Sharpness and
    // the infrared filter are not among what the library reads, so they cannot be checked.
    std::shared_ptr<ImagingSettings> now;
    if (!read(&now)) return failed("imaging get");
    struct Check {
        const char* name;
        const float* asked;
        const float* kept;
    };
    // now is not null here, since read returned true.
    const Exposure* exposure = now->Exposure;
    const WhiteBalance* balance = now->WhiteBalance;
    // Each entry pairs the asked value with the one read back. A null on either side, meaning not
    // asked or not reported, skips the entry.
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
        // same allows a small relative difference: asked 50 with 50.04 kept passes, while 49 kept
        // fails with "kept brightness at 49 (asked for 50)".
        if (check.asked == nullptr || check.kept == nullptr || same(*check.kept, *check.asked)) {
            continue;
        }
        std::fprintf(stderr, "kestrine: the camera at %s kept %s at %s (asked for %s)\n",
                     address_.c_str(), check.name, number(*check.kept).c_str(),
                     number(*check.asked).c_str());
        // The first mismatch ends the run; later ones are not reported.
        return kExitFailed;
    }
    struct ModeCheck {
        const char* name;
        int32_t asked;
        int32_t kept;
    };
    // A side that is absent becomes -1, which skips the comparison.
    const ModeCheck modes[] = {
        {"exposure mode", request->Exposure ? request->Exposure->Mode : -1,
         exposure ? exposure->Mode : -1},
        {"focus mode", request->Focus ? request->Focus->AutoFocusMode : -1,
         now->Focus ? now->Focus->AutoFocusMode : -1},
        {"white balance mode", request->WhiteBalance ? request->WhiteBalance->Mode : -1,
         balance ? balance->Mode : -1},
    };
    for (const ModeCheck& check : modes) {
        // For example, asked 1 and kept 0 prints "kept exposure mode at AUTO (asked for MANUAL)".
        if (check.asked < 0 || check.kept < 0 || check.asked == check.kept) continue;
        std::fprintf(stderr, "kestrine: the camera at %s kept %s at %s (asked for %s)\n",
                     address_.c_str(), check.name, modeName(check.kept).c_str(),
                     modeName(check.asked).c_str());
        return kExitFailed;
    }
    return done("imaging set");
}

// Sends only the given encoder values, after the range and resolution checks, then reads the
// configuration back and fails on the first value the camera did not take.
int CameraCommand::runEncoderSet() {
    const EncoderChanges& e = encoder_;
    auto request = std::make_shared<ts_VideoEncoderConfiguration>();
    // Zeros, and an encoding below 0, keep the camera's values.
    request->Encoding = e.encoding.empty() ? -1 : indexOf(e.encoding, kEncodings, 3);
    // The values are copied as they are; the checks below skip any that are 0.
    request->Width = e.width;
    request->Height = e.height;
    request->FrameRate = e.frame_rate;
    request->BitrateLimit = e.bitrate;
    request->Quality = e.quality;
    request->GovLength = e.gov_length;
    request->EncodingInterval = e.encoding_interval;
    // With no encoding and every value at 0 there is nothing to send, so this is a usage error
    // before the camera is contacted.
    if (request->Encoding < 0 && e.width == 0 && e.height == 0 && e.frame_rate == 0 &&
        e.bitrate == 0 && e.quality == 0 && e.gov_length == 0 && e.encoding_interval == 0) {
        std::fprintf(stderr,
                     "kestrine: encoder set needs at least one value (--width, --frame-rate, "
                     "...)\n");
        return kExitUsage;
    }
    // The range and resolution checks run on the exact request about to be sent.
    if (const int status = checkEncoderRanges(*request); status != kExitOk) return status;
    XOnvifProtocol* const camera = XOnvifProtocol::Get();
    call([camera, request] { camera->SetVideoEncoderConfiguration(request); });
    if (camera->last_result() < 0) return failed("encoder set");
    // Some cameras take a change and keep their value: read the configuration back.
    std::shared_ptr<ts_VideoEncoderConfiguration> now;
    call([camera, &now] { now = camera->GetVideoEncoderConfiguration(); });
    // The read-back is judged by last_result here; a null answer is caught below.
    if (camera->last_result() < 0) return failed("encoder get");
    // A configuration of 0x0 is taken as no configuration at all.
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
        // Values are compared exactly: asked width 1280 with 1920 kept ends with "kept the width
        // at 1920 (asked for 1280)".
        if (check.asked == 0 || check.asked == check.kept) continue;
        std::fprintf(stderr, "kestrine: the camera at %s kept the %s at %d (asked for %d)\n",
                     address_.c_str(), check.name, check.kept, check.asked);
        return kExitFailed;
    }
    // The encoding is compared only when one was asked for.
    if (request->Encoding >= 0 && request->Encoding != now->Encoding) {
        std::fprintf(stderr, "kestrine: the camera at %s kept the encoding %s (asked for %s)\n",
                     address_.c_str(), encodingName(now->Encoding).c_str(),
                     encodingName(request->Encoding).c_str());
        return kExitFailed;
    }
    return done("encoder set");
}

}  // namespace kestrine::tool
