#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HIDDevice.h"
#include "SerialMcu.h"
#include "StorageGadget.h"
#include "UsbSerialAdapter.h"
#include "UsbTestbed.h"
#include "UvcCamera.h"

namespace kestrine::devsim {

// A testbed with simulated USB devices, for a person or a script to try the tool on: HID
// devices on hidraw nodes, MCUs behind USB serial adapters on ttyUSB nodes and UVC cameras on
// video nodes (and their usbfs nodes). Commands run
// under it see those devices and nothing of the machine's own.
class UsbLab {
public:
    // "hid", "mcu" or "uvc", optionally with a fault: "hid:no-serial", "mcu:nak", "uvc:stall".
    struct Spec {
        std::string kind;
        std::string fault;
    };
    static bool ParseSpec(const std::string& text, Spec* spec, std::string* error);

    UsbLab() = default;
    ~UsbLab();
    UsbLab(const UsbLab&) = delete;
    UsbLab& operator=(const UsbLab&) = delete;

    // Brings the devices up, each expecting `firmware` (empty: any image) and taking
    // `answer_delay` over each answer; false with a reason when the testbed or a device cannot.
    bool Start(const std::vector<Spec>& specs, const std::string& firmware, std::string* error,
               std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));
    // One line per device: where it is and what it received; then, with an answer delay, the
    // answers given and the time the devices spent thinking over them.
    std::vector<std::string> Report() const;
    // Whether every device that received firmware holds exactly the expected image.
    bool FirmwareIntact() const;

private:
    std::string firmware_;
    std::chrono::milliseconds answer_delay_{0};
    std::unique_ptr<UsbTestbed> testbed_;
    std::vector<std::unique_ptr<HIDDevice>> hids_;
    std::vector<std::unique_ptr<UsbSerialAdapter>> adapters_;
    std::vector<std::unique_ptr<SerialMcu>> mcus_;
    std::vector<std::unique_ptr<UvcCamera>> cameras_;

    // A camera's storage mode: on the service command it presents its volume; once "update"
    // appears there it keeps the image it finds as ipc.dat and withdraws the volume. Its fault
    // may keep the volume away, keep it for good, or take it away before the trigger.
    struct StorageMode {
        UvcFault fault = UvcFault::None;
        std::unique_ptr<StorageGadget> volume;
        std::chrono::steady_clock::time_point presented_at;
        std::string image;
        bool presented = false;  // this and the rest under storage_mutex_
        bool updated = false;
        bool dropped = false;
    };
    void playStorageModes();
    void playStorageMode(size_t camera);

    std::vector<std::unique_ptr<StorageMode>> storage_;
    mutable std::mutex storage_mutex_;
    std::atomic<bool> stop_{false};
    std::thread storage_player_;
};

// Runs `command` as a child under the preload library that shows it the lab, and returns its
// exit status (128 + signal when a signal ended it, 127 when it could not run).
int RunUnderUsbLab(const std::vector<std::string>& command);

// Whether this process runs under umockdev's preload library; and the environment a process
// needs to (the preload, and ASan told not to mind that its runtime is not loaded first).
bool UnderUsbPreload();
void AddUsbPreloadToEnvironment();

}  // namespace kestrine::devsim
