#include "Kestrine/devices/XOnvifProtocol.h"

#include <cstring>
#include <iostream>

#include "Kestrine/devices/PalisadeLibrary.h"

namespace {

constexpr size_t kServiceAddressSize = 1024;
constexpr size_t kTokenSize = 256;
constexpr int kCategoryPtz = 6;
constexpr int kCategoryMedia = 4;

// A fixed text field may lack its terminating zero: read at most its size.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

void XOnvifProtocol::set_palisade_path(const char* path) { PalisadeLibrary::SetPath(path); }

XOnvifProtocol* XOnvifProtocol::Get() {
    static struct Instance : XOnvifProtocol {
    } instance;
    return &instance;
}

bool XOnvifProtocol::Init(const ts_InitInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = field(info.address, sizeof(info.address));
    user_ = field(info.user, sizeof(info.user));
    password_ = field(info.password, sizeof(info.password));
    return true;
}

void XOnvifProtocol::Destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    address_.clear();
    user_.clear();
    password_.clear();
}

bool XOnvifProtocol::lookUp(int category, Slot slot, const char* capability_message,
                            const char* profile_message, std::string& service_address,
                            std::string& token) {
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    std::lock_guard<std::mutex> lock(mutex_);
    service_address.assign(kServiceAddressSize, '\0');
    const int capabilities =
        palisade.OnvifGetCapabilities != nullptr
            ? palisade.OnvifGetCapabilities(address_.c_str(), user_.c_str(), password_.c_str(),
                                            category, service_address.data())
            : -1;
    if (capabilities < 0) {
        std::cout << capability_message << std::endl;
        return false;
    }
    token.assign(kTokenSize, '\0');
    PalisadeProfileSlots request;
    char* buffer = token.data();
    switch (slot) {
        case Slot::VideoSource:
            request.video_source_token = buffer;
            break;
        case Slot::VideoEncoder:
            request.video_encoder_token = buffer;
            break;
        case Slot::Profile:
            request.profile_token = buffer;
            break;
    }
    const int profiles = palisade.OnvifGetProfiles != nullptr
                             ? palisade.OnvifGetProfiles(service_address.c_str(), user_.c_str(),
                                                         password_.c_str(), &request)
                             : -1;
    if (profiles < 0) {
        std::cout << profile_message << std::endl;
        return false;
    }
    return true;
}

bool XOnvifProtocol::get_ptz_profiles(std::string& service_address, std::string& token) {
    return lookUp(kCategoryPtz, Slot::Profile, "get ptz capabilities failed.\n",
                  "get ptz profile failed.\n", service_address, token);
}

bool XOnvifProtocol::get_videosource_profiles(std::string& service_address, std::string& token) {
    return lookUp(kCategoryMedia, Slot::VideoSource, "get imaging capabilities failed.\n",
                  "get imaging profile failed.\n", service_address, token);
}

bool XOnvifProtocol::get_videoencoder_profiles(std::string& service_address, std::string& token) {
    return lookUp(kCategoryMedia, Slot::VideoEncoder, "get imaging capabilities failed.\n",
                  "get imaging profile failed.\n", service_address, token);
}

void XOnvifProtocol::PTZContinueMove(XPTZContinuousMoveAction action, ts_PTZSpeed speed) {
    last_result_.store(-1);
    std::string service, token;
    if (!get_ptz_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifPTZContinuousMove;
    std::lock_guard<std::mutex> lock(mutex_);
    const ts_PTZSpeed copy = speed;
    if (call != nullptr) {
        last_result_.store(
            call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(), action, &copy));
    }
}

void XOnvifProtocol::PTZContinueMoveStop() {
    last_result_.store(-1);
    std::string service, token;
    if (!get_ptz_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifPTZStop;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr)
        last_result_.store(call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str()));
}

void XOnvifProtocol::PTZPresetOperation(XPTZPreset preset, int32_t number) {
    last_result_.store(-1);
    std::string service, token;
    if (!get_ptz_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifPTZPresetOperation;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr) {
        last_result_.store(
            call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(), preset, number));
    }
}

void XOnvifProtocol::PanGotoHomePosition() {
    last_result_.store(-1);
    std::string service, token;
    if (!get_ptz_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifPTZGotoHomePosition;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr)
        last_result_.store(call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str()));
}

void XOnvifProtocol::ImageFocus(XImageFocus focus, int32_t value) {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videosource_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifImageFocusMove;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr) {
        last_result_.store(
            call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(), focus, value));
    }
}

void XOnvifProtocol::ImageFocusStop() {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videosource_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifImageFocusStop;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr)
        last_result_.store(call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str()));
}

void XOnvifProtocol::SetImagingSettings(std::shared_ptr<ImagingSettings> settings) {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videosource_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifSetImagingSettings;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr) {
        last_result_.store(
            call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(), settings.get()));
    }
}

std::shared_ptr<ImagingSettings> XOnvifProtocol::GetImagingSettings() {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videosource_profiles(service, token)) return nullptr;
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    if (palisade.OnvifGetImagingSettings == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    ImagingSettings* theirs = palisade.OnvifGetImagingSettings(service.c_str(), token.c_str(),
                                                               user_.c_str(), password_.c_str());
    if (theirs == nullptr) return nullptr;
    last_result_.store(0);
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
    if (const Focus* focus = theirs->Focus) {
        settings->Focus = new Focus;
        settings->Focus->AutoFocusMode = focus->AutoFocusMode;
    }
    if (palisade.OnvifImagingSettingsFree != nullptr) palisade.OnvifImagingSettingsFree(theirs);
    return settings;
}

void XOnvifProtocol::SetVideoEncoderConfiguration(
    std::shared_ptr<ts_VideoEncoderConfiguration> configuration) {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videoencoder_profiles(service, token)) return;
    const auto call = PalisadeLibrary::Get().OnvifSetVideoEncoderConfiguration;
    std::lock_guard<std::mutex> lock(mutex_);
    if (call != nullptr) {
        last_result_.store(call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(),
                                configuration.get()));
    }
}

std::shared_ptr<ts_VideoEncoderConfiguration> XOnvifProtocol::GetVideoEncoderConfiguration() {
    last_result_.store(-1);
    std::string service, token;
    if (!get_videoencoder_profiles(service, token)) return nullptr;
    const auto call = PalisadeLibrary::Get().OnvifGetVideoEncoderConfiguration;
    std::lock_guard<std::mutex> lock(mutex_);
    auto configuration = std::make_shared<ts_VideoEncoderConfiguration>();
    if (call != nullptr) {
        last_result_.store(call(service.c_str(), token.c_str(), user_.c_str(), password_.c_str(),
                                configuration.get()));
    }
    return configuration;
}

std::shared_ptr<VideoEncoderConfigurationOptions>
XOnvifProtocol::GetVideoEncoderConfigurationOptions() {
    last_result_.store(-1);
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string service(kServiceAddressSize, '\0');
    if (palisade.OnvifGetCapabilities == nullptr ||
        palisade.OnvifGetCapabilities(address_.c_str(), user_.c_str(), password_.c_str(),
                                      kCategoryMedia, service.data()) < 0) {
        return nullptr;
    }
    std::string profile_token(kTokenSize, '\0');
    std::string encoder_token(kTokenSize, '\0');
    PalisadeProfileSlots request;
    request.profile_token = profile_token.data();
    request.video_encoder_token = encoder_token.data();
    if (palisade.OnvifGetProfiles == nullptr ||
        palisade.OnvifGetProfiles(service.c_str(), user_.c_str(), password_.c_str(), &request) <
            0) {
        return nullptr;
    }
    auto options = std::make_shared<VideoEncoderConfigurationOptions>();
    options->QualityRange = new ts_IntRange;
    options->H264 = NewH264Options();
    if (palisade.OnvifGetVideoEncoderConfigurationOptions != nullptr) {
        last_result_.store(palisade.OnvifGetVideoEncoderConfigurationOptions(
            service.c_str(), profile_token.c_str(), encoder_token.c_str(), user_.c_str(),
            password_.c_str(), options.get()));
    }
    return options;
}
