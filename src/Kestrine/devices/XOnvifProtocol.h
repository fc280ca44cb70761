#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/XICamerSettings.h"

// What a camera says about itself.
struct ts_OnvifDeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmware_version;
    std::string serial_number;
    std::string hardware_id;
};

// One media profile: its token, name and the encoder it streams with.
struct ts_OnvifProfile {
    std::string token;
    std::string name;
    int32_t encoding = -1;  // 0 JPEG, 1 MPEG4, 2 H264, -1 none or unknown
    int32_t width = 0;
    int32_t height = 0;
    bool ptz = false;
};

struct ts_OnvifPreset {
    std::string token;
    std::string name;
};

struct ts_OnvifRange {
    bool present = false;
    float min = 0;
    float max = 0;
};

// The ranges the video source's imaging settings accept.
struct ts_OnvifImagingOptions {
    ts_OnvifRange brightness, color_saturation, contrast, sharpness, exposure_time, gain, iris,
        cr_gain, cb_gain;
};

// Camera control of a network camera through Palisade, the ONVIF client library. The first
// operation asks Palisade for the service addresses (with the camera's clock) and the profile
// tokens; they are kept for the life of the object (until Init or Destroy) and asked again when
// the camera refuses the login, so that every later operation is the one call that does the
// work.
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

    // Beyond the camera interface.
    // Time-outs of every request (connecting, and the whole request), in milliseconds, for the
    // whole process; the defaults are 3000 and 8000.
    void set_timeouts(int connect_ms, int request_ms);
    // The profile the encoder, imaging and PTZ operations act on, by token; empty for the
    // default (the first profile, and for PTZ the first with a PTZ configuration).
    void set_profile(const std::string& token);
    bool GetDeviceInformation(ts_OnvifDeviceInformation* information);
    bool GetProfiles(std::vector<ts_OnvifProfile>* profiles);
    bool GetStreamUri(std::string* uri);
    bool GetSnapshotUri(std::string* uri);
    bool GetPresets(std::vector<ts_OnvifPreset>* presets);
    // Stores the position as a preset named `name`, over the preset `token` when the camera has
    // it, else as a new one whose token the camera chooses: preset_token() tells which.
    bool SetPreset(const std::string& name, const std::string& token);
    bool GotoPreset(const std::string& token);
    bool RemovePreset(const std::string& token);
    bool GetImagingOptions(ts_OnvifImagingOptions* options);

    // The outcome of the latest operation: 0 when the camera carried it out, negative when it
    // did not: -1 unusable answer or arguments, -2 not authorised, -3 not supported, -4 refused,
    // -5 unreachable, -6 timed out; 1 after a preset set that the camera stored under a token of
    // its own (preset_token()). The operations themselves return nothing, so hosts that must
    // know ask here right after the call (from the same thread).
    int last_result() const { return last_result_.load(); }
    // Why the latest operation failed: the camera's own words when it sent them.
    std::string last_error() const;
    // The token the latest preset set stored the preset under.
    std::string preset_token() const;

protected:
    XOnvifProtocol() = default;
    ~XOnvifProtocol() override = default;

    bool get_ptz_profiles(std::string& service_address, std::string& token);
    bool get_videosource_profiles(std::string& service_address, std::string& token);
    bool get_videoencoder_profiles(std::string& service_address, std::string& token);

private:
    enum class Slot { VideoSource, VideoEncoder, Profile, MediaProfile };
    // The service address and the token of `slot`, learned once; `fresh` tells whether they
    // were asked for just now. Prints its messages (none when they are null) on failure.
    bool lookUp(Slot slot, const char* capability_message, const char* profile_message,
                std::string& service_address, std::string& token, bool* fresh = nullptr);
    // Category 6 (PTZ) or 4 (media), as the look-up of the operation that asks first.
    bool learnServices(int category, const char* message);
    bool learnProfiles(const char* message);
    void forget();
    bool mediaUri(bool snapshot, std::string* uri);
    // Runs `operation` (service address, token -> Palisade's result) after the look-up of
    // `slot`; again once with fresh look-ups when the camera refused the login with what was
    // kept. Records and returns the outcome.
    template <typename Operation>
    int run(Slot slot, const char* capability_message, const char* profile_message,
            Operation operation);
    void record(int result);
    void recordFailure(int result, const std::string& reason);

    std::string user_;
    std::string password_;
    std::string address_;
    std::mutex mutex_;
    std::atomic<int> last_result_{0};

    // What the camera object learned (under mutex_).
    std::string profile_choice_;
    std::string service_;  // empty until learned
    bool profiles_known_ = false;
    std::string source_token_, encoder_token_, ptz_token_, media_profile_token_;

    mutable std::mutex result_mutex_;
    std::string last_error_;
    std::string preset_token_;
};
