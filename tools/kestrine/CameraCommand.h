#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Secret.h"

namespace kestrine::tool {

// kestrine camera --address URL --user U --password P ACTION: controls one ONVIF camera through
// the library's XOnvifProtocol (pan, tilt and zoom, presets, home, focus, imaging and encoder
// settings); kestrine camera discover lists the ONVIF cameras on the local networks.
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
        Home,
        Focus,
        ImagingGet,
        ImagingSet,
        EncoderGet,
        EncoderSet,
        EncoderOptions,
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

    int runControl(Action action);
    int runDiscover();
    int runImagingSet();
    int runEncoderSet();
    // What a camera that keeps the tool waiting is told.
    std::string late() const;

    std::vector<std::pair<CLI::App*, Action>> leaves_;
    std::string address_;
    std::string user_;
    std::string password_;
    Secret password_secret_{&password_, "password", "KESTRINE_PASSWORD"};
    std::string palisade_;
    int timeout_ms_ = 30000;
    bool json_ = false;

    std::string direction_;
    float speed_ = 0.5f;
    std::string preset_operation_;
    int preset_ = 0;
    std::string focus_operation_;
    int focus_speed_ = 50;
    ImagingChanges imaging_;
    EncoderChanges encoder_;
};

}  // namespace kestrine::tool
