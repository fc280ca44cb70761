#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "UsbTestbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace kestrine::devsim {

// How a simulated HID device misbehaves.
enum class HIDFault {
    None,
    NoSerial,         // the kernel record has an empty serial-number string
    NotJson,          // answers the identity request with text that is no JSON
    SilentUpgrade,    // never answers the upgrade request
    StalledProgress,  // after the transfer, answers every progress request with the same value
    ReadError,        // reads fail (EIO) once `fault_after` data reports have arrived
    Vanish,           // unplugged once `fault_after` data reports have arrived: every call fails
};

// "none", "no-serial", "not-json", "silent-upgrade", "stalled-progress", "read-error", "vanish".
bool ParseHIDFault(const std::string& name, HIDFault* fault);
const char* HIDFaultNames();

// One of the maker's HID devices on a hidraw node of a USB testbed: its sysfs chain (USB
// device, interface, HID device, hidraw node) and a handler for the node's ioctl, read and write
// calls. Input and output reports are 1024 bytes without a report ID, so every answer arrives
// zero-padded to 1024 bytes (cut to the reader's buffer), and a report written carries the ID 0
// in front.
//
// It answers the identity request with its JSON identity, takes the upgrade request and the
// announced number of firmware bytes in data reports, checks where the host flags the ends of
// blocks and of the file, acknowledges each flagged report with a progress answer, reports its
// progress after the transfer (then UpdateStatus 2) and answers the reboot request. It records
// what it received and compares the firmware byte for byte with the expected image.
class HIDDevice {
public:
    struct Options {
        uint16_t vendor = 0x1703;
        uint16_t product = 0x0005;
        std::string serial = "HID2024000001";
        std::string name = "Desk keyboard";
        std::string model = "KB-200";
        int bios_version = 0x12;
        HIDFault fault = HIDFault::None;
        size_t fault_after = 0;  // data reports before a ReadError or Vanish fault strikes
        // Progress answered to the requests after the transfer, one each, before UpdateStatus 2.
        std::vector<int> progress = {30, 60, 90};
        // "Progress" sent with UpdateStatus 2 (the firmware is written).
        int written_progress = 100;
        // The device's own pace: data reports it takes per second (0: as fast as they come).
        double reports_per_second = 0;
        // How long each answer takes to become readable after the report that asked for it.
        std::chrono::milliseconds answer_delay{0};
        // The image the host should deliver; empty: no comparison.
        std::string expected;
    };

    // One report as the device read it.
    struct Report {
        uint32_t command = 0;
        uint16_t length = 0;
        uint8_t flag = 0;
        size_t size = 0;  // bytes written, report ID included
    };

    HIDDevice(UsbTestbed& testbed, Options options);
    ~HIDDevice();
    HIDDevice(const HIDDevice&) = delete;
    HIDDevice& operator=(const HIDDevice&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The node the host opens, as hidapi's enumeration gives it: /dev/hidrawN.
    const std::string& path() const { return node_; }

    // Everything written that is not firmware data, whole, in order.
    std::vector<std::vector<uint8_t>> requests() const;
    // The header of every data report, in order.
    std::vector<Report> data() const;
    // The size the last upgrade request announced (-1: none came).
    int64_t announced() const;
    std::string firmware() const;
    // Whether the firmware received whole is the expected image, byte for byte, with the ends
    // of blocks and of the file flagged where the device wants them.
    bool verified() const;
    // Reports that broke the protocol: bad magic or report ID, a length beyond the bytes
    // written, a misplaced flag, data beyond the announced size.
    size_t protocol_errors() const;
    size_t handshakes() const;  // flagged data reports acknowledged
    size_t reboots() const;
    // Answers the host has read.
    size_t answers() const;
    // The time from the first data report taken to the last (at the device's pace, the slots
    // they were taken in).
    std::chrono::steady_clock::duration transfer_time() const;

    // Waits until `reports` data reports have arrived (or the time-out has passed).
    bool WaitForData(size_t reports, std::chrono::milliseconds timeout) const;
    // Unplugs the device now: the node fails every call and the kernel says "remove".
    void Unplug();

private:
    static int HandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static int HandleRead(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static int HandleWrite(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);

    std::string record(int number) const;
    // Under mutex_ from here on. Takes one report written; the write returns at taken_at_.
    void take(const std::vector<uint8_t>& report);
    void takeData(const std::vector<uint8_t>& report, const Report& header);
    void answer(uint32_t command, const std::string& json, uint32_t status = 0);
    void answerText(const std::string& text);
    std::string progressJson(int status, int progress) const;
    int received_percent() const;
    bool failing() const;

    UsbTestbed& testbed_;
    Options options_;
    std::string error_;
    std::string node_;
    std::string hid_syspath_;
    std::string usb_syspath_;
    std::string interface_syspath_;
    int devnum_ = 0;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    struct Answer {
        std::chrono::steady_clock::time_point ready;
        std::vector<uint8_t> report;
    };
    void queue(std::vector<uint8_t> report);

    std::deque<Answer> queue_;  // answers not yet read, in order
    size_t answers_ = 0;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<Report> data_;
    int64_t announced_ = -1;
    std::string firmware_;
    size_t protocol_errors_ = 0;
    size_t handshakes_ = 0;
    size_t reboots_ = 0;
    size_t progress_answers_ = 0;  // after the transfer
    size_t block_ = 0;             // bytes of the current 1 MiB block
    bool unplugged_ = false;
    std::chrono::steady_clock::time_point taken_at_{};
    std::chrono::steady_clock::time_point first_data_{};
    std::chrono::steady_clock::time_point last_data_{};
};

}  // namespace kestrine::devsim
