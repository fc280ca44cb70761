/*
 * Runs queued camera commands on one worker thread. AddCommand appends under the mutex, the worker
 * takes the oldest command every millisecond and runs it outside the lock, and the destructor sets
 * stop_ and joins the thread.
 */
#include "Kestrine/devices/XCameraSettings.h"

#include <chrono>

XCameraSettings* XCameraSettings::Get() {
    static XCameraSettings instance;
    return &instance;
}

XCameraSettings::~XCameraSettings() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void XCameraSettings::AddCommand(std::shared_ptr<XICameraCommand> command) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (commands_.size() > static_cast<size_t>(max_commands_)) commands_.pop_front();
    commands_.push_back(std::move(command));
}

void XCameraSettings::Start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread(&XCameraSettings::processCameraSettingsCommand, this);
}

void XCameraSettings::processCameraSettingsCommand() {
    if (stop_) return;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::shared_ptr<XICameraCommand> command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!commands_.empty()) {
                command = std::move(commands_.front());
                commands_.pop_front();
            }
        }
        if (command) {
            // Execute runs without the lock, so a slow command never blocks AddCommand.
            command->Execute();
            command.reset();
        }
        // Commands still queued when stop_ is seen are not run.
        if (stop_) return;
    }
}
