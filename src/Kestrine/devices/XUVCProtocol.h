#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/XICamerSettings.h"
#include "Kestrine/devices/XUVCDevices.h"

// Camera control of a USB camera through its video driver's standard controls: pan, tilt,
// zoom, exposure, iris and focus, the picture settings, and the capture format. The camera is
// named by its capture node's path, as the USB search reports it. Every operation binds the
// camera afresh by that path; setters fail silently, getters return an empty pointer when the
// camera cannot be bound, and a field the camera has no control for stays empty.
class KESTRINE_API XUVCProtocol : public XICamerSettings {
public:
    static XUVCProtocol* Get();

    using XICamerSettings::Init;
    // Binds the camera at `device_path`; false for an empty path or one no camera has.
    bool Init(const char* device_path) override;
    void Destroy() override;
    // Actions 0 to 5: pan, tilt, zoom, exposure (log2 seconds), iris, focus; others do nothing.
    void PTZAbsoluteMove(XPTZAbsoluteMoveAction action, int32_t value) override;
    void PTZRelativeMove(XPTZRelativeMoveAction action, int32_t value) override;
    void PanGotoHomePosition() override;
    void SetPTZDefalutSettings() override;
    std::shared_ptr<PTZSettings> GetPTZSettings() override;
    std::shared_ptr<ts_PTZSettingsOptions> GetPTZSettingsOptions() override;
    void SetImagingSettings(std::shared_ptr<ImagingSettings> settings) override;
    std::shared_ptr<ImagingSettings> GetImagingSettings() override;
    void SetVideoEncoderConfiguration(
        std::shared_ptr<ts_VideoEncoderConfiguration> configuration) override;
    std::shared_ptr<ts_VideoEncoderConfiguration> GetVideoEncoderConfiguration() override;
    std::shared_ptr<VideoEncoderConfigurationOptions> GetVideoEncoderConfigurationOptions()
        override;

protected:
    XUVCProtocol() = default;
    ~XUVCProtocol() override;

private:
    bool is_open();
    // Under mutex_, with the camera bound.
    void set(uint32_t id, int32_t value);
    void setExposure(int32_t log2_seconds);

    std::unique_ptr<XVideoFilter> filter_;
    std::string path_;
    std::mutex mutex_;
};
