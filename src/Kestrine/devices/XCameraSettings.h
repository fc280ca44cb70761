#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/XICameraCommand.h"

// Runs queued camera commands one at a time, oldest first, on a thread of its own. A burst keeps
// only the newest commands.
class KESTRINE_API XCameraSettings {
public:
    static XCameraSettings* Get();

    XCameraSettings() = default;
    XCameraSettings(const XCameraSettings&) = delete;
    XCameraSettings& operator=(const XCameraSettings&) = delete;
    ~XCameraSettings();

    // Appends the command after dropping the oldest ones while more than max_commands_ wait.
    void AddCommand(std::shared_ptr<XICameraCommand> command);
    // Starts the worker; later calls do nothing.
    void Start();

private:
    void processCameraSettingsCommand();

    std::list<std::shared_ptr<XICameraCommand>> commands_;
    std::mutex mutex_;
    std::thread thread_;
    // Read by the worker while the destructor writes it.
    std::atomic<bool> stop_{false};
    bool started_ = false;
    int32_t max_commands_ = 5;
};
