/*
 * Drives a network camera through the Palisade ONVIF client library; any of its functions may be
 * absent, and a missing one counts as a failed call. The camera operations go through run: lookUp
 * learns the service address and the profile tokens once, under mutex_, using learnServices then
 * learnProfiles, and copies them into zero-filled buffers. The operation lambda then hands those
 * buffers and the credentials to one Palisade function. Each outcome is kept in last_result_, and
 * its reason text is kept under result_mutex_, for hosts to ask about afterwards. A refused login
 * with kept look-ups makes run forget them and try once more; Init and Destroy drop everything
 * learned, and set_profile drops only the profile tokens.
 */
#include "Kestrine/devices/XOnvifProtocol.h"

#include <cstring>
#include <iostream>

#include "Kestrine/devices/PalisadeLibrary.h"

namespace {

// Sizes of the zero-filled text buffers handed to Palisade; tokens are cut to kTokenSize - 1
// characters so that a terminating zero always remains.
constexpr size_t kServiceAddressSize = 1024;
constexpr size_t kTokenSize = 256;
// Capability categories passed to OnvifGetCapabilities; only the slot of the first look-up decides
// which one is used.
constexpr int kCategoryPtz = 6;
constexpr int kCategoryMedia = 4;
// Upper bounds on the profile and preset records read per call; a larger count reported by
// Palisade is clamped to them.
constexpr int kMaxProfiles = 32;
constexpr int kMaxPresets = 256;

// A fixed text field may lack its terminating zero: read at most its size.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// Forwards the path to PalisadeLibrary without taking any lock.
void XOnvifProtocol::set_palisade_path(const char* path) { PalisadeLibrary::SetPath(path); }

// The one process-wide instance, built on the first call; the local struct derives from the class
// so that the protected constructor and destructor are reachable, and C++11 makes this static
// local initialisation thread-safe.
XOnvifProtocol* XOnvifProtocol::Get() {
    static struct Instance : XOnvifProtocol {
    } instance;
    return &instance;
}

// Each field is read up to its array size, so a value that fills the whole array without a zero
// still ends there. Forgetting what was learned makes the next operation ask the new address
// again; profile_choice_ is kept. Always returns true.
bool XOnvifProtocol::Init(const ts_InitInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = field(info.address, sizeof(info.address));
    user_ = field(info.user, sizeof(info.user));
    password_ = field(info.password, sizeof(info.password));
    forget();
    return true;
}

// Takes mutex_, so it waits for an operation that is running inside run to finish before clearing
// the credentials and what was learned.
void XOnvifProtocol::Destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    address_.clear();
    user_.clear();
    password_.clear();
    forget();
}

// Called with mutex_ held. Emptying service_ and the tokens makes the next lookUp relearn both the
// services and the profiles, and report itself fresh; profile_choice_ stays.
void XOnvifProtocol::forget() {
    service_.clear();
    profiles_known_ = false;
    source_token_.clear();
    encoder_token_.clear();
    ptz_token_.clear();
    media_profile_token_.clear();
}

// A process-wide setting; with no OnvifSetTimeouts in the library this does nothing, and no result
// is recorded.
void XOnvifProtocol::set_timeouts(int connect_ms, int request_ms) {
    const auto call = PalisadeLibrary::Get().OnvifSetTimeouts;
    if (call != nullptr) call(connect_ms, request_ms);
}

// Only the profile tokens are relearned on the next look-up; service_ is kept, so the camera's
// capabilities are not asked for again.
void XOnvifProtocol::set_profile(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    profile_choice_ = token;
    profiles_known_ = false;
}

std::string XOnvifProtocol::last_error() const {
    std::lock_guard<std::mutex> lock(result_mutex_);
    return last_error_;
}

std::string XOnvifProtocol::preset_token() const {
    std::lock_guard<std::mutex> lock(result_mutex_);
    return preset_token_;
}

// last_result_ is atomic, so last_result() reads it without result_mutex_; the reason text is
// guarded by that mutex.
void XOnvifProtocol::recordFailure(int result, const std::string& reason) {
    std::lock_guard<std::mutex> lock(result_mutex_);
    last_result_.store(result);
    last_error_ = reason;
}

// Palisade's reason is per thread: read on the thread that made the call.
void XOnvifProtocol::record(int result) {
    // Any non-zero result, positive ones included, asks Palisade for its text; a result of 0
    // clears the reason, so last_error() describes only the latest call.
    std::string reason;
    const auto last_error = PalisadeLibrary::Get().OnvifLastError;
    if (result != 0 && last_error != nullptr) {
        // A zeroed 512-byte buffer, so the reason stays empty if Palisade writes nothing into it.
        char text[512] = {};
        last_error(text, sizeof(text));
        reason = text;
    }
    recordFailure(result, reason);
}

// Learns the capability text once: when service_ is already set, it returns at once whatever
// category is asked now, so the category of the first look-up decides what is kept.
bool XOnvifProtocol::learnServices(int category, const char* message) {
    if (!service_.empty()) return true;
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    std::string service(kServiceAddressSize, '\0');
    // A missing OnvifGetCapabilities is treated as kPalisadeFailed without calling anything.
    const int result = palisade.OnvifGetCapabilities != nullptr
                           ? palisade.OnvifGetCapabilities(address_.c_str(), user_.c_str(),
                                                           password_.c_str(), category,
                                                           service.data())
                           : kPalisadeFailed;
    // Only negative results fail; zero and positive results keep the text.
    if (result < 0) {
        // With no function there is no Palisade text to read, so a fixed reason is recorded
        // instead.
        if (palisade.OnvifGetCapabilities == nullptr) {
            recordFailure(result, "the ONVIF client library could not be loaded");
        } else {
            record(result);
        }
        // The message is printed only when one is given; the null messages of the media look-ups
        // print nothing.
        if (message != nullptr) std::cout << message << std::endl;
        return false;
    }
    // Trims the buffer to the text up to its first zero; if Palisade wrote no text, service_ stays
    // empty and the next look-up asks again.
    service.resize(strnlen(service.c_str(), service.size()));
    service_ = service;
    return true;
}

// Runs under mutex_ after learnServices and uses service_ as the service address; on success it
// sets all four tokens, and on failure it sets none of them.
bool XOnvifProtocol::learnProfiles(const char* message) {
    if (profiles_known_) return true;
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    int result = kPalisadeFailed;
    // Older path: if OnvifGetProfiles is also absent, result stays kPalisadeFailed and the failure
    // goes through record below.
    if (palisade.OnvifGetProfileList == nullptr) {
        // An older Palisade: the first profile only.
        std::string source(kTokenSize, '\0'), encoder(kTokenSize, '\0'), ptz(kTokenSize, '\0');
        PalisadeProfileSlots request;
        request.video_source_token = source.data();
        request.video_encoder_token = encoder.data();
        // This buffer fills ptz_token_, which also serves as the media profile token.
        request.profile_token = ptz.data();
        if (palisade.OnvifGetProfiles != nullptr) {
            result = palisade.OnvifGetProfiles(service_.c_str(), user_.c_str(), password_.c_str(),
                                               &request);
        }
        if (result >= 0) {
            source_token_ = source.c_str();
            encoder_token_ = encoder.c_str();
            ptz_token_ = ptz.c_str();
            media_profile_token_ = ptz_token_;
        }
    } else {
        // Newer path: at most kMaxProfiles records are read; a larger count is clamped in the
        // loop.
        std::vector<PalisadeProfileRecord> list(kMaxProfiles);
        int count = 0;
        result = palisade.OnvifGetProfileList(service_.c_str(), user_.c_str(), password_.c_str(),
                                              list.data(), kMaxProfiles, &count);
        // The chosen profile, or the first (and for PTZ the first with a PTZ configuration).
        const PalisadeProfileRecord* chosen = nullptr;
        const PalisadeProfileRecord* with_ptz = nullptr;
        for (int i = 0; result >= 0 && i < count && i < kMaxProfiles; ++i) {
            const PalisadeProfileRecord& profile = list[i];
            const std::string token = field(profile.token, sizeof(profile.token));
            // With no choice, the condition holds only while nothing is chosen, so the first
            // profile is picked. With a choice, each profile whose token matches is taken, so
            // among duplicates the last one wins.
            if (profile_choice_.empty() ? chosen == nullptr : token == profile_choice_) {
                chosen = &profile;
            }
            // Remembers the first profile with a PTZ configuration, whatever the choice.
            if (with_ptz == nullptr && profile.has_ptz != 0) with_ptz = &profile;
        }
        // A successful list with no match, or with no profiles at all, fails with a fixed reason;
        // it does not go through record, so Palisade's text is not read.
        if (result >= 0 && chosen == nullptr) {
            recordFailure(kPalisadeFailed, profile_choice_.empty()
                                               ? "the camera has no profile"
                                               : "the camera has no profile " + profile_choice_);
            if (message != nullptr) std::cout << message << std::endl;
            return false;
        }
        if (result >= 0) {
            // An explicit choice drives PTZ too; without one, PTZ uses the first PTZ-capable
            // profile, or else the chosen one. Example: with profiles A (no PTZ) and B (PTZ) and
            // no choice, the source, encoder and media tokens come from A and ptz_token_ from B;
            // with the choice "A", all four come from A.
            if (!profile_choice_.empty() || with_ptz == nullptr) with_ptz = chosen;
            source_token_ = field(chosen->video_source_token, sizeof(chosen->video_source_token));
            encoder_token_ =
                field(chosen->video_encoder_token, sizeof(chosen->video_encoder_token));
            media_profile_token_ = field(chosen->token, sizeof(chosen->token));
            ptz_token_ = field(with_ptz->token, sizeof(with_ptz->token));
        }
    }
    // Covers the Palisade failures of both paths; profiles_known_ stays false, so the next look-up
    // tries again.
    if (result < 0) {
        record(result);
        if (message != nullptr) std::cout << message << std::endl;
        return false;
    }
    profiles_known_ = true;
    return true;
}

// Holds mutex_ for the whole look-up, so learning and copying do not interleave with another
// thread's operation or forget.
bool XOnvifProtocol::lookUp(Slot slot, const char* capability_message,
                            const char* profile_message, std::string& service_address,
                            std::string& token, bool* fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sampled before learning: true when the services or the profiles have to be asked for now.
    // This lets run tell whether a refused login could come from kept data.
    if (fresh != nullptr) *fresh = service_.empty() || !profiles_known_;
    // Only the PTZ slot asks for the PTZ category and the others ask for the media one, but only
    // the first look-up's request takes effect.
    if (!learnServices(slot == Slot::Profile ? kCategoryPtz : kCategoryMedia, capability_message)) {
        return false;
    }
    // The PTZ slot needs " ptz=" in the learned capability text; without it the failure is
    // recorded as kPalisadeNotSupported and the profiles are not asked for.
    if (slot == Slot::Profile && service_.find(" ptz=") == std::string::npos) {
        recordFailure(kPalisadeNotSupported, "the camera has no PTZ service");
        if (capability_message != nullptr) std::cout << capability_message << std::endl;
        return false;
    }
    if (!learnProfiles(profile_message)) return false;
    // The buffers the calls take: zero-filled to their full size, the text at the front.
    service_address.assign(kServiceAddressSize, '\0');
    // service_ holds at most kServiceAddressSize characters, since it came from a buffer of that
    // size, so the buffer keeps its full length.
    service_address.replace(0, service_.size(), service_);
    // MediaProfile keeps this default; the switch picks the token for the other three slots.
    const std::string* wanted = &media_profile_token_;
    switch (slot) {
        case Slot::VideoSource:
            wanted = &source_token_;
            break;
        case Slot::VideoEncoder:
            wanted = &encoder_token_;
            break;
        case Slot::Profile:
            wanted = &ptz_token_;
            break;
        case Slot::MediaProfile:
            break;
    }
    token.assign(kTokenSize, '\0');
    // At most kTokenSize - 1 characters are copied, which leaves at least one trailing zero.
    // Example: a 300-character token keeps its first 255 characters, and the buffer stays 256
    // long.
    token.replace(0, std::min(wanted->size(), kTokenSize - 1), *wanted, 0, kTokenSize - 1);
    return true;
}

// These wrappers only hand the caller the buffers without running any operation, and they do not
// report fresh.
bool XOnvifProtocol::get_ptz_profiles(std::string& service_address, std::string& token) {
    return lookUp(Slot::Profile, "get ptz capabilities failed.\n", "get ptz profile failed.\n",
                  service_address, token);
}

bool XOnvifProtocol::get_videosource_profiles(std::string& service_address, std::string& token) {
    return lookUp(Slot::VideoSource, "get imaging capabilities failed.\n",
                  "get imaging profile failed.\n", service_address, token);
}

// The encoder look-up prints the same imaging messages as the video source look-up.
bool XOnvifProtocol::get_videoencoder_profiles(std::string& service_address, std::string& token) {
    return lookUp(Slot::VideoEncoder, "get imaging capabilities failed.\n",
                  "get imaging profile failed.\n", service_address, token);
}

// lookUp takes and releases mutex_ before the operation takes it again. A forget or set_profile
// from another thread can land in between, and the operation still uses the copies that lookUp
// made.
template <typename Operation>
int XOnvifProtocol::run(Slot slot, const char* capability_message, const char* profile_message,
                        Operation operation) {
    // At most two passes; the second happens only after the first was refused with
    // kPalisadeNotAuthorised while using kept look-ups.
    for (int attempt = 0;; ++attempt) {
        std::string service, token;
        bool fresh = false;
        // A failed look-up has already recorded its outcome, so that code is returned without
        // running the operation.
        if (!lookUp(slot, capability_message, profile_message, service, token, &fresh)) {
            return last_result_.load();
        }
        int result;
        {
            // The operation runs under mutex_, so its reads of user_ and password_ do not race
            // with Init or Destroy.
            std::lock_guard<std::mutex> lock(mutex_);
            result = operation(service.c_str(), token.c_str());
        }
        // Recorded on this thread right after the call, so Palisade's per-thread reason belongs to
        // this result.
        record(result);
        // What was kept may be out of date (the clock drifted, the camera restarted).
        if (result != kPalisadeNotAuthorised || fresh || attempt > 0) return result;
        std::lock_guard<std::mutex> lock(mutex_);
        forget();
    }
}

namespace {
// The messages printed when a look-up fails, shared by the operations below.
constexpr const char* kPtzCapabilities = "get ptz capabilities failed.\n";
constexpr const char* kPtzProfile = "get ptz profile failed.\n";
constexpr const char* kImagingCapabilities = "get imaging capabilities failed.\n";
constexpr const char* kImagingProfile = "get imaging profile failed.\n";

// A function missing from the library counts as the call failing.
template <typename F, typename... Args>
int callIf(F function, Args... args) {
    return function != nullptr ? function(args...) : kPalisadeFailed;
}
}  // namespace

// The function pointer is read before run, so a missing one still goes through the look-up and is
// then recorded as failed.
void XOnvifProtocol::PTZContinueMove(XPTZContinuousMoveAction action, ts_PTZSpeed speed) {
    const auto call = PalisadeLibrary::Get().OnvifPTZContinuousMove;
    run(Slot::Profile, kPtzCapabilities, kPtzProfile, [&](const char* service, const char* token) {
        // Palisade gets the address of a copy made anew on each attempt, not the address of the
        // parameter.
        const ts_PTZSpeed copy = speed;
        return callIf(call, service, token, user_.c_str(), password_.c_str(),
                      static_cast<int>(action), &copy);
    });
}

void XOnvifProtocol::PTZContinueMoveStop() {
    const auto call = PalisadeLibrary::Get().OnvifPTZStop;
    run(Slot::Profile, kPtzCapabilities, kPtzProfile, [&](const char* service, const char* token) {
        return callIf(call, service, token, user_.c_str(), password_.c_str());
    });
}

void XOnvifProtocol::PTZPresetOperation(XPTZPreset preset, int32_t number) {
    // The preset number serves as both name and token. Example: number 5, with a library that has
    // named presets, stores preset "5" over token "5" when the camera has that token;
    // last_result() and preset_token() then tell how it was stored.
    const std::string name = std::to_string(number);
    if (preset == XPTZ_PRESET_SET && PalisadeLibrary::Get().OnvifPTZSetPresetNamed != nullptr) {
        SetPreset(name, name);
        return;
    }
    // Other preset operations, and sets on a library without OnvifPTZSetPresetNamed, pass the enum
    // and the number as ints to the older call.
    const auto call = PalisadeLibrary::Get().OnvifPTZPresetOperation;
    run(Slot::Profile, kPtzCapabilities, kPtzProfile, [&](const char* service, const char* token) {
        return callIf(call, service, token, user_.c_str(), password_.c_str(),
                      static_cast<int>(preset), static_cast<int>(number));
    });
}

bool XOnvifProtocol::SetPreset(const std::string& name, const std::string& token) {
    const auto call = PalisadeLibrary::Get().OnvifPTZSetPresetNamed;
    // A zero-filled buffer into which Palisade writes the token it stored the preset under; the
    // same buffer is reused if run retries.
    std::string stored(kTokenSize, '\0');
    const int result =
        run(Slot::Profile, kPtzCapabilities, kPtzProfile, [&](const char* service, const char* profile) {
            // An empty token is passed as null, which asks for a new preset whose token the camera
            // chooses.
            return callIf(call, service, profile, user_.c_str(), password_.c_str(), name.c_str(),
                          token.empty() ? nullptr : token.c_str(), stored.data());
        });
    // preset_token_ is replaced after the call: with the stored token on success (positive results
    // included), or with an empty string on failure.
    std::lock_guard<std::mutex> lock(result_mutex_);
    preset_token_ = result >= 0 ? std::string(stored.c_str()) : std::string();
    return result >= 0;
}

// Only a result of exactly 0 counts as success here, unlike in SetPreset. GotoPreset and
// RemovePreset differ only in the operation code they pass, 0 or 2.
bool XOnvifProtocol::GotoPreset(const std::string& token) {
    const auto call = PalisadeLibrary::Get().OnvifPTZPresetToken;
    return run(Slot::Profile, kPtzCapabilities, kPtzProfile,
               [&](const char* service, const char* profile) {
                   return callIf(call, service, profile, user_.c_str(), password_.c_str(), 0,
                                 token.c_str());
               }) == 0;
}

bool XOnvifProtocol::RemovePreset(const std::string& token) {
    const auto call = PalisadeLibrary::Get().OnvifPTZPresetToken;
    return run(Slot::Profile, kPtzCapabilities, kPtzProfile,
               [&](const char* service, const char* profile) {
                   return callIf(call, service, profile, user_.c_str(), password_.c_str(), 2,
                                 token.c_str());
               }) == 0;
}

bool XOnvifProtocol::GetPresets(std::vector<ts_OnvifPreset>* presets) {
    const auto call = PalisadeLibrary::Get().OnvifPTZGetPresets;
    std::vector<PalisadePresetRecord> list(kMaxPresets);
    int count = 0;
    const int result = run(Slot::Profile, kPtzCapabilities, kPtzProfile,
                           [&](const char* service, const char* profile) {
                               return callIf(call, service, profile, user_.c_str(),
                                             password_.c_str(), list.data(), kMaxPresets, &count);
                           });
    // The caller's vector is cleared and filled only when the call returns 0; on failure it keeps
    // its old contents.
    if (result != 0) return false;
    presets->clear();
    // count is clamped to kMaxPresets, and each token and name is read up to its array size.
    for (int i = 0; i < count && i < kMaxPresets; ++i) {
        presets->push_back({field(list[i].token, sizeof(list[i].token)),
                            field(list[i].name, sizeof(list[i].name))});
    }
    return true;
}

void XOnvifProtocol::PanGotoHomePosition() {
    const auto call = PalisadeLibrary::Get().OnvifPTZGotoHomePosition;
    run(Slot::Profile, kPtzCapabilities, kPtzProfile, [&](const char* service, const char* token) {
        return callIf(call, service, token, user_.c_str(), password_.c_str());
    });
}

void XOnvifProtocol::ImageFocus(XImageFocus focus, int32_t value) {
    const auto call = PalisadeLibrary::Get().OnvifImageFocusMove;
    run(Slot::VideoSource, kImagingCapabilities, kImagingProfile,
        [&](const char* service, const char* token) {
            return callIf(call, service, token, user_.c_str(), password_.c_str(),
                          static_cast<int>(focus), static_cast<int>(value));
        });
}

void XOnvifProtocol::ImageFocusStop() {
    const auto call = PalisadeLibrary::Get().OnvifImageFocusStop;
    run(Slot::VideoSource, kImagingCapabilities, kImagingProfile,
        [&](const char* service, const char* token) {
            return callIf(call, service, token, user_.c_str(), password_.c_str());
        });
}

void XOnvifProtocol::SetImagingSettings(std::shared_ptr<ImagingSettings> settings) {
    const auto call = PalisadeLibrary::Get().OnvifSetImagingSettings;
    run(Slot::VideoSource, kImagingCapabilities, kImagingProfile,
        [&](const char* service, const char* token) {
            return callIf(call, service, token, user_.c_str(), password_.c_str(),
                          static_cast<const ImagingSettings*>(settings.get()));
        });
}

bool XOnvifProtocol::GetImagingOptions(ts_OnvifImagingOptions* options) {
    const auto call = PalisadeLibrary::Get().OnvifGetImagingOptions;
    // Zero-initialised, so any range that Palisade does not fill comes out with present false and
    // zero bounds.
    PalisadeImagingOptionsRecord record{};
    const int result = run(Slot::VideoSource, kImagingCapabilities, kImagingProfile,
                           [&](const char* service, const char* token) {
                               return callIf(call, service, token, user_.c_str(),
                                             password_.c_str(), &record);
                           });
    // options is written only when the result is 0; on failure it keeps what it held.
    if (result != 0) return false;
    // Palisade's integer flag becomes a bool: any non-zero value means the range is present.
    const auto copy = [](const PalisadeFloatRangeRecord& from, ts_OnvifRange* to) {
        to->present = from.present != 0;
        to->min = from.min;
        to->max = from.max;
    };
    copy(record.brightness, &options->brightness);
    copy(record.color_saturation, &options->color_saturation);
    copy(record.contrast, &options->contrast);
    copy(record.sharpness, &options->sharpness);
    copy(record.exposure_time, &options->exposure_time);
    copy(record.gain, &options->gain);
    copy(record.iris, &options->iris);
    copy(record.cr_gain, &options->cr_gain);
    copy(record.cb_gain, &options->cb_gain);
    return true;
}

std::shared_ptr<ImagingSettings> XOnvifProtocol::GetImagingSettings() {
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    // Set by the latest attempt. A non-null record always makes the operation return 0, so a retry
    // can only follow an attempt that got no record.
    ImagingSettings* theirs = nullptr;
    const int result = run(Slot::VideoSource, kImagingCapabilities, kImagingProfile,
                           [&](const char* service, const char* token) {
                               if (palisade.OnvifGetImagingSettings == nullptr) {
                                   return kPalisadeFailed;
                               }
                               theirs = palisade.OnvifGetImagingSettings(
                                   service, token, user_.c_str(), password_.c_str());
                               if (theirs != nullptr) return 0;
                               // With no record, Palisade's last error code, asked for with no
                               // buffer, becomes the result when it is negative, so a refused
                               // login still triggers run's retry. Any other value is reported as
                               // kPalisadeFailed.
                               const int kind = palisade.OnvifLastError != nullptr
                                                    ? palisade.OnvifLastError(nullptr, 0)
                                                    : kPalisadeFailed;
                               return kind < 0 ? kind : kPalisadeFailed;
                           });
    if (result != 0 || theirs == nullptr) return nullptr;
    // Palisade's record is read, never destroyed here: it goes back to Palisade.
    auto settings = std::make_shared<ImagingSettings>();
    if (theirs->Brightness != nullptr) settings->Brightness = new float(*theirs->Brightness);
    if (theirs->ColorSaturation != nullptr) {
        settings->ColorSaturation = new float(*theirs->ColorSaturation);
    }
    if (theirs->Contrast != nullptr) settings->Contrast = new float(*theirs->Contrast);
    if (const Exposure* exposure = theirs->Exposure) {
        settings->Exposure = new Exposure;
        if (exposure->ExposureTime != nullptr) {
            settings->Exposure->ExposureTime = new float(*exposure->ExposureTime);
        }
        if (exposure->Iris != nullptr) settings->Exposure->Iris = new float(*exposure->Iris);
        if (exposure->Gain != nullptr) settings->Exposure->Gain = new float(*exposure->Gain);
        settings->Exposure->Mode = exposure->Mode;
    }
    if (const WhiteBalance* balance = theirs->WhiteBalance) {
        settings->WhiteBalance = new WhiteBalance;
        if (balance->CrGain != nullptr)
            settings->WhiteBalance->CrGain = new float(*balance->CrGain);
        if (balance->CbGain != nullptr)
            settings->WhiteBalance->CbGain = new float(*balance->CbGain);
        settings->WhiteBalance->Mode = balance->Mode;
    }
    // Only the auto-focus mode is copied from the focus part.
    if (const Focus* focus = theirs->Focus) {
        settings->Focus = new Focus;
        settings->Focus->AutoFocusMode = focus->AutoFocusMode;
    }
    // Palisade's record is released through its own free function after the copy; without that
    // function it is left as it is.
    if (palisade.OnvifImagingSettingsFree != nullptr) palisade.OnvifImagingSettingsFree(theirs);
    return settings;
}

void XOnvifProtocol::SetVideoEncoderConfiguration(
    std::shared_ptr<ts_VideoEncoderConfiguration> configuration) {
    const auto call = PalisadeLibrary::Get().OnvifSetVideoEncoderConfiguration;
    // Encoder operations use the VideoEncoder slot's token but print the imaging messages.
    run(Slot::VideoEncoder, kImagingCapabilities, kImagingProfile,
        [&](const char* service, const char* token) {
            return callIf(call, service, token, user_.c_str(), password_.c_str(),
                          static_cast<const ts_VideoEncoderConfiguration*>(configuration.get()));
        });
}

std::shared_ptr<ts_VideoEncoderConfiguration> XOnvifProtocol::GetVideoEncoderConfiguration() {
    const auto call = PalisadeLibrary::Get().OnvifGetVideoEncoderConfiguration;
    std::shared_ptr<ts_VideoEncoderConfiguration> configuration;
    std::string service, token;
    bool looked_up = false;
    // The configuration is created inside the operation, anew on each attempt, so a retry does not
    // reuse the record of the refused attempt.
    run(Slot::VideoEncoder, kImagingCapabilities, kImagingProfile,
        [&](const char* service_address, const char* encoder) {
            // Becomes true once any attempt reaches the operation; if a retry's look-up then
            // fails, the first attempt's record is the one returned.
            looked_up = true;
            configuration = std::make_shared<ts_VideoEncoderConfiguration>();
            return callIf(call, service_address, encoder, user_.c_str(), password_.c_str(),
                          configuration.get());
        });
    // The record is returned whatever Palisade did, once the look-up succeeded.
    return looked_up ? configuration : nullptr;
}

std::shared_ptr<VideoEncoderConfigurationOptions>
XOnvifProtocol::GetVideoEncoderConfigurationOptions() {
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    // Two look-ups are made: the encoder token comes from the VideoEncoder slot, and run below
    // supplies the service address and the media profile token.
    std::string encoder_service, encoder_token;
    // No messages for this look-up.
    if (!lookUp(Slot::VideoEncoder, nullptr, nullptr, encoder_service, encoder_token)) {
        return nullptr;
    }
    std::shared_ptr<VideoEncoderConfigurationOptions> options;
    // The quality range and the H264 options are allocated before the call. options is non-null
    // whenever the operation ran, even if Palisade failed.
    run(Slot::MediaProfile, nullptr, nullptr, [&](const char* service, const char* profile) {
        options = std::make_shared<VideoEncoderConfigurationOptions>();
        options->QualityRange = new ts_IntRange;
        options->H264 = NewH264Options();
        return callIf(palisade.OnvifGetVideoEncoderConfigurationOptions, service, profile,
                      encoder_token.c_str(), user_.c_str(), password_.c_str(), options.get());
    });
    return options;
}

bool XOnvifProtocol::GetDeviceInformation(ts_OnvifDeviceInformation* information) {
    const auto call = PalisadeLibrary::Get().OnvifGetDeviceInformation;
    PalisadeDeviceInfoRecord record{};
    // The media profile token is ignored, since only the service address is used; the look-up
    // still requires the profiles to be learned.
    const int result = run(Slot::MediaProfile, nullptr, nullptr,
                           [&](const char* service, const char*) {
                               return callIf(call, service, user_.c_str(), password_.c_str(),
                                             &record);
                           });
    if (result != 0) return false;
    information->manufacturer = field(record.manufacturer, sizeof(record.manufacturer));
    information->model = field(record.model, sizeof(record.model));
    information->firmware_version = field(record.firmware_version, sizeof(record.firmware_version));
    information->serial_number = field(record.serial_number, sizeof(record.serial_number));
    information->hardware_id = field(record.hardware_id, sizeof(record.hardware_id));
    return true;
}

bool XOnvifProtocol::GetProfiles(std::vector<ts_OnvifProfile>* profiles) {
    const auto call = PalisadeLibrary::Get().OnvifGetProfileList;
    std::vector<PalisadeProfileRecord> list(kMaxProfiles);
    int count = 0;
    // Lists the profiles afresh rather than reading what learnProfiles kept; the caller's vector
    // is cleared and filled only when the result is 0.
    const int result = run(Slot::MediaProfile, nullptr, nullptr,
                           [&](const char* service, const char*) {
                               return callIf(call, service, user_.c_str(), password_.c_str(),
                                             list.data(), kMaxProfiles, &count);
                           });
    if (result != 0) return false;
    profiles->clear();
    // count is clamped to kMaxProfiles, and a non-zero has_ptz becomes true.
    for (int i = 0; i < count && i < kMaxProfiles; ++i) {
        const PalisadeProfileRecord& p = list[i];
        profiles->push_back({field(p.token, sizeof(p.token)), field(p.name, sizeof(p.name)),
                             p.encoding, p.width, p.height, p.has_ptz != 0});
    }
    return true;
}

bool XOnvifProtocol::GetStreamUri(std::string* uri) { return mediaUri(false, uri); }

bool XOnvifProtocol::GetSnapshotUri(std::string* uri) { return mediaUri(true, uri); }

// One path serves both URIs; snapshot only selects which Palisade function is called with the
// media profile token.
bool XOnvifProtocol::mediaUri(bool snapshot, std::string* uri) {
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    const auto call = snapshot ? palisade.OnvifGetSnapshotUri : palisade.OnvifGetStreamUri;
    // A buffer of kPalisadeUriSize zeros whose size is passed as an int; the URI is read up to its
    // first zero or to the end of the buffer.
    std::string text(kPalisadeUriSize, '\0');
    const int result = run(Slot::MediaProfile, nullptr, nullptr,
                           [&](const char* service, const char* profile) {
                               return callIf(call, service, profile, user_.c_str(),
                                             password_.c_str(), text.data(),
                                             static_cast<int>(text.size()));
                           });
    // uri is written only on success; on failure it keeps its old value.
    if (result != 0) return false;
    *uri = field(text.data(), text.size());
    return true;
}
