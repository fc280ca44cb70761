#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/XICamerSettings.h"

// Camera control of a network camera through Palisade, the ONVIF client library. Every
// operation asks Palisade for the service address and the profile tokens, then makes the one
// call that does the work; nothing is cached.
class KESTRINE_API XOnvifProtocol : public XICamerSettings {
public:
    static XOnvifProtocol* Get();
    // Loads the ONVIF client library from this file instead of searching for it by name. Takes
    // effect only before the first camera operation of the process.
    static void set_palisade_path(const char* path);

    using XICamerSettings::Init;
    // Keeps the address and credentials; does not contact the camera.
    bool Init(const ts_InitInfo& info) override;
    void Destroy() override;
    void PTZContinueMove(XPTZContinuousMoveAction action, ts_PTZSpeed speed) override;
    void PTZContinueMoveStop() override;
    void PTZPresetOperation(XPTZPreset preset, int32_t number) override;
    void PanGotoHomePosition() override;
    void ImageFocus(XImageFocus focus, int32_t value) override;
    void ImageFocusStop() override;
    void SetImagingSettings(std::shared_ptr<ImagingSettings> settings) override;
    std::shared_ptr<ImagingSettings> GetImagingSettings() override;
    void SetVideoEncoderConfiguration(
        std::shared_ptr<ts_VideoEncoderConfiguration> configuration) override;
    std::shared_ptr<ts_VideoEncoderConfiguration> GetVideoEncoderConfiguration() override;
    std::shared_ptr<VideoEncoderConfigurationOptions> GetVideoEncoderConfigurationOptions()
        override;

    // The outcome of the latest operation: 0 when the camera carried it out, negative when a
    // look-up failed or the camera refused or did not answer. The operations themselves return
    // nothing, so hosts that must know ask here right after the call (from the same thread).
    int last_result() const { return last_result_.load(); }

protected:
    XOnvifProtocol() = default;
    ~XOnvifProtocol() override = default;

    bool get_ptz_profiles(std::string& service_address, std::string& token);
    bool get_videosource_profiles(std::string& service_address, std::string& token);
    bool get_videoencoder_profiles(std::string& service_address, std::string& token);

private:
    enum class Slot { VideoSource, VideoEncoder, Profile };
    bool lookUp(int category, Slot slot, const char* capability_message,
                const char* profile_message, std::string& service_address, std::string& token);

    std::string user_;
    std::string password_;
    std::string address_;
    std::mutex mutex_;
    std::atomic<int> last_result_{0};
};
