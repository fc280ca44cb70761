#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Kestrine/devices/CameraRecords.h"
#include "Secret.h"

namespace kestrine::tool {

// kestrine camera --address URL --user U --password P ACTION: controls one ONVIF camera through
// the library's XOnvifProtocol (pan, tilt and zoom, presets, home, focus, imaging and encoder
// settings, what the camera is and streams); kestrine camera discover lists the ONVIF cameras
// on the local networks. kestrine camera --uvc PATH ACTION: the same for a USB camera through
// XUVCProtocol (home, ptz absolute|relative|get|options|defaults, imaging and encoder settings). The actions live in units by group: PTZ and focus, picture and encoder
// settings, inventory and discovery.
class CameraCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    enum class Action {
        None,
        Discover,
        PtzMove,
        PtzStop,
        Preset,
        PresetList,
        Home,
        Focus,
        ImagingGet,
        ImagingSet,
        EncoderGet,
        EncoderSet,
        EncoderOptions,
        Info,
        Profiles,
        StreamUri,
        SnapshotUri,
        PtzAbsolute,
        PtzRelative,
        PtzGet,
        PtzOptions,
        PtzDefaults,
    };

    // The options of `imaging set`; an option that was not given leaves its value alone.
    struct ImagingChanges {
        float brightness = 0, contrast = 0, saturation = 0, sharpness = 0;
        std::string exposure_mode;
        float exposure_time = 0, gain = 0, iris = 0;
        std::string focus_mode;
        std::string white_balance;
        float cr_gain = 0, cb_gain = 0;
        std::string ir_cut;
        CLI::Option* given_brightness = nullptr;
        CLI::Option* given_contrast = nullptr;
        CLI::Option* given_saturation = nullptr;
        CLI::Option* given_sharpness = nullptr;
        CLI::Option* given_exposure_time = nullptr;
        CLI::Option* given_gain = nullptr;
        CLI::Option* given_iris = nullptr;
        CLI::Option* given_cr_gain = nullptr;
        CLI::Option* given_cb_gain = nullptr;
    };

    // The options of `encoder set`; 0 (or an empty encoding) keeps the camera's value.
    struct EncoderChanges {
        int width = 0, height = 0, frame_rate = 0, bitrate = 0, quality = 0, gov_length = 0,
            encoding_interval = 0;
        std::string encoding;
    };

    void registerPtz(CLI::App* camera);
    void registerSettings(CLI::App* camera);
    void registerInventory(CLI::App* camera);
    CLI::App* leaf(CLI::App* parent, const char* name, const char* help, Action action);

    // PTZ, presets and focus.
    int runPtz(Action action);
    int runPreset();
    int runPresetList();
    // Picture and encoder settings.
    int runImagingGet();
    int runImagingSet();
    int runEncoderGet();
    int runEncoderSet();
    int runEncoderOptions();
    // The values given against the camera's ranges: kExitOk, or the status to end with.
    int checkImagingRanges();
    int checkEncoderRanges(const ts_VideoEncoderConfiguration& request);
    // What the camera is and streams, and the cameras on the networks.
    int runInfo();
    int runProfiles();
    int runUri(bool snapshot);
    int runDiscover();
    // A UVC camera's actions.
    int runUvc(Action action);

    // Runs one library call on a thread of its own, its printed look-up messages held back;
    // the outcome is the library's last_result() and last_error().
    void call(const std::function<void()>& operation);
    // Reports the camera's last outcome for `what` as one line; the exit status.
    int failed(const std::string& what) const;
    // "<what>: ok", or as JSON.
    int done(const std::string& what) const;

    std::vector<std::pair<CLI::App*, Action>> leaves_;
    std::string address_;
    std::string user_;
    std::string password_;
    Secret password_secret_{&password_, "password", "KESTRINE_PASSWORD"};
    std::string palisade_;
    std::string profile_;
    std::string uvc_;
    std::string axis_;
    int axis_value_ = 0;
    int timeout_ms_ = 8000;
    bool json_ = false;

    std::string direction_;
    float speed_ = 0.5f;
    double move_seconds_ = 0;
    std::string preset_operation_;
    std::string preset_;
    std::string focus_operation_;
    int focus_speed_ = 50;
    ImagingChanges imaging_;
    EncoderChanges encoder_;
};

}  // namespace kestrine::tool
