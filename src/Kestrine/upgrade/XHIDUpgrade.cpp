/*
 * Runs the whole HID upgrade synchronously. Init calls run, which checks the firmware, opens the
 * device by the path held as the server address, and calls download. download sends the upgrade
 * request, streams the file in data reports and hands over to poll, which ends with a reboot
 * request. Each failing step stores its own status, and finishInit runs after run whatever the
 * outcome. The XHIDDevices object is created once and kept across runs until the destructor.
 */
#include "Kestrine/upgrade/XHIDUpgrade.h"

#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include "Kestrine/platform/RegularFile.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/HIDReports.h"

using kestrine::HIDReports;

namespace {

// With a pause scale of 1, one wait for an answer lasts up to 100 reads 10 ms apart, about a
// second plus the time of the reads.
constexpr int kReadAttempts = 100;
constexpr int kReadPauseMs = 10;
constexpr int kPollPauseMs = 1000;
// Consecutive progress requests that may fail before the polling gives up.
constexpr int kPollAttempts = 10;
constexpr size_t kAnswerRead = 1025;
constexpr size_t kProgressRead = 256;
// The last data report of a block is the short one: what is left of 1 MiB after 1036 reports.
constexpr size_t kBlockTail = HIDReports::kBlockSize % HIDReports::kDataSize;

}  // namespace

XHIDUpgrade::XHIDUpgrade() = default;

XHIDUpgrade::~XHIDUpgrade() {
    // A started upgrade runs inside Init on its worker: wait for it to end.
    endUpgrade();
    // Clear before delete releases hidapi once; the deleted object's own destructor then finds it
    // already released.
    if (hid_devices_ != nullptr) {
        hid_devices_->Clear();
        delete hid_devices_;
    }
}

void XHIDUpgrade::StopUpgrade() { stop_upgrade_.store(true); }

bool XHIDUpgrade::Init() {
    const bool done = run();
    finishInit();
    return done;
}

bool XHIDUpgrade::run() {
    // Both counters start again on every run, so the sizes of an earlier upgrade do not carry
    // over.
    firmware_size_ = 0;
    sent_size_ = 0;
    if (!parseUpgradeFirmware()) {
        XLOG(XLOG_ERROR, "parse upgrade firmware failed.");
        return false;
    }
    // Stopped before the worker came to it: the device is left alone.
    if (stop_upgrade_.load()) {
        upgrade_status_.store(UPDATE_STOPPED);
        return false;
    }
    if (hid_devices_ == nullptr) hid_devices_ = new (std::nothrow) XHIDDevices();
    if (hid_devices_ == nullptr) {
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    // server_ip() carries the HID device path here, not an address.
    hid_device_ = hid_devices_->SelectDevice(server_ip().c_str());
    if (hid_device_ == nullptr) {
        XLOG(XLOG_ERROR, "Open hid device failed.");
        upgrade_status_.store(UPDATE_DEVICE_OPEN_FAILED);
        return false;
    }
    const bool done = download();
    // The device is not kept open once the upgrade has ended.
    hid_devices_->CloseDevice();
    hid_device_ = nullptr;
    return done;
}

bool XHIDUpgrade::parseUpgradeFirmware() {
    // download reopens the firmware by this copy of the path.
    firmware_file_path_ = firmware_path_;
    std::ifstream file;
    return openFirmware(file);
}

void XHIDUpgrade::sleepFor(int ms) const {
    // A pause scale of zero or below skips every pause.
    const double scaled = ms * pause_scale();
    if (scaled > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(scaled));
}

bool XHIDUpgrade::write(const unsigned char* report, size_t size) {
    if (hid_write(hid_device_, report, size) >= 0) return true;
    std::printf("Unable to write()\n");
    const wchar_t* error = hid_error(hid_device_);
    std::printf("Error: %ls\n", error != nullptr ? error : L"");
    return false;
}

bool XHIDUpgrade::awaitSuccess(unsigned command) {
    std::vector<unsigned char> report(kAnswerRead);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const int count = hid_read(hid_device_, report.data(), report.size());
        if (count < 0) {
            std::printf("Unable to read()\n");
            return false;
        }
        // Reports that are not a success answer to `command` are skipped rather than counted as
        // failures; only a read error ends the wait early.
        if (count > 0 &&
            HIDReports::IsSuccess(report.data(), static_cast<size_t>(count), command)) {
            return true;
        }
        sleepFor(kReadPauseMs);
    }
    return false;
}

bool XHIDUpgrade::upgradeReq() {
    const std::vector<uint8_t> request = HIDReports::UpgradeRequest(firmware_size_);
    return write(request.data(), request.size());
}

bool XHIDUpgrade::upgradeRsp() { return awaitSuccess(HIDReports::kUpgradeAnswer); }

bool XHIDUpgrade::progressReq() {
    const std::vector<uint8_t> request = HIDReports::Request(HIDReports::kProgressRequest);
    return write(request.data(), request.size());
}

int XHIDUpgrade::progressRsp() {
    std::vector<unsigned char> report(kProgressRead);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const int count = hid_read(hid_device_, report.data(), report.size());
        if (count < 0) {
            std::printf("Unable to read()\n");
            return -1;
        }
        // The first non-empty report is taken as the progress answer, whatever it contains.
        if (count > 0) return HIDReports::Progress(report.data(), static_cast<size_t>(count));
        sleepFor(kReadPauseMs);
    }
    return -1;
}

bool XHIDUpgrade::rebootReq() {
    const std::vector<uint8_t> request = HIDReports::Request(HIDReports::kRebootRequest);
    return write(request.data(), request.size());
}

bool XHIDUpgrade::rebootRsp() { return awaitSuccess(HIDReports::kRebootAnswer); }

bool XHIDUpgrade::download() {
    if (!upgradeReq() || !upgradeRsp()) {
        upgrade_status_.store(UPDATE_FAILED);
        return false;
    }
    std::vector<unsigned char> report;
    try {
        report.resize(HIDReports::kReportSize + 1);
    } catch (const std::bad_alloc&) {
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    std::ifstream file;
    // Never blocks: a name swapped for a FIFO since the checks is refused, not waited on.
    if (kestrine::platform::OpenRegularFile(firmware_file_path_, file) !=
        kestrine::platform::RegularFileOpen::Opened) {
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    if (stop_upgrade_.load()) {
        upgrade_status_.store(UPDATE_STOPPED);
        return false;
    }
    size_t block_left = HIDReports::kBlockSize;
    int64_t file_left = firmware_size_;
    for (;;) {
        std::fill(report.begin(), report.end(), 0);
        // Full reports go out until what is left of the block fits in the tail. With 1012-byte
        // reports and a 1 MiB block, 1036 full reports use 1048432 bytes, and the 144 left go in
        // one short report.
        const size_t want = block_left <= kBlockTail ? block_left : HIDReports::kDataSize;
        // Never past the announced size: a file that grew meanwhile sends no more than it said.
        const size_t room = static_cast<size_t>(file_left > 0 ? file_left : 0);
        file.read(reinterpret_cast<char*>(report.data() + HIDReports::kHeaderSize),
                  static_cast<std::streamsize>(want < room ? want : room));
        const size_t n = static_cast<size_t>(file.gcount());
        // Zero bytes means the announced size has all been sent or the file ended early; either
        // way the polling decides the outcome.
        if (n == 0) break;
        block_left -= n;
        uint8_t flag = 0;
        // Any short report, whether the block's tail or the file's end, is flagged and restarts
        // the block count.
        if (n != HIDReports::kDataSize) {
            flag = 1;
            block_left = HIDReports::kBlockSize;
        }
        // A final report that happens to be full is still flagged, so the device acknowledges the
        // end of the file.
        if (file_left == static_cast<int64_t>(n)) flag = 1;
        file_left -= static_cast<int64_t>(n);
        sent_size_ += static_cast<int32_t>(n);
        updateProgress();
        HIDReports::FillHeader(report.data(), HIDReports::kData, static_cast<uint16_t>(n), flag);
        // A report that does not go ends the transfer without a status of its own; poll then
        // decides on what the device answers.
        if (!write(report.data(), n + HIDReports::kHeaderSize)) break;
        // The device acknowledges the end of each block before it takes the next.
        if (flag != 0) progressRsp();
        if (stop_upgrade_.load()) {
            upgrade_status_.store(UPDATE_STOPPED);
            return false;
        }
    }
    file.close();
    return poll();
}

bool XHIDUpgrade::poll() {
    int last = -1;
    int unchanged = 0;
    // failures counts progress requests in a row that could not be written. Each answered poll
    // sets it to 0 before the increment, so only kPollAttempts consecutive write failures end the
    // polling.
    for (int failures = 1; failures <= kPollAttempts; ++failures) {
        if (!progressReq()) continue;
        const int progress = progressRsp();
        if (progress < 0) break;
        if (progress == 100) {
            if (rebootReq() && rebootRsp()) {
                upgrade_status_.store(UPDATE_SUCCESS);
                return true;
            }
            break;
        }
        // Only a rise toward 100 counts as progress.
        const bool rose = progress > last && progress < 100;
        // Example: answers 40, 40, 35 leave last at 40 and unchanged at 2; kStalledPolls such
        // answers in a row fail the upgrade.
        unchanged = rose ? 0 : unchanged + 1;
        if (rose) last = progress;
        if (unchanged >= kStalledPolls) {
            XLOG(XLOG_ERROR, "hid device progress stalled at %d.", last);
            break;
        }
        sleepFor(kPollPauseMs);
        failures = 0;
    }
    upgrade_status_.store(UPDATE_FAILED);
    return false;
}
