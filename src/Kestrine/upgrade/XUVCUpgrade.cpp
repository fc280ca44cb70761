/*
 * Upgrades a UVC camera by having it present a USB storage volume, writing the firmware onto that
 * volume and starting the camera's own update. Init runs run() and then finishInit(). run() checks
 * the container header and sends the service command, through the extension unit or as a raw USB
 * control transfer. download() then searches for volumes, takes one by the process-wide turn
 * counter and measures progress in a first read pass. It then copies the firmware under copyMutex,
 * creates the trigger file and waits for that volume to disappear. scanMutex, copyMutex and
 * storage_turn are shared by every upgrade in the process, so upgrades running side by side split
 * the volumes present between them.
 */
#include "Kestrine/upgrade/XUVCUpgrade.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/devices/UvcExtensionUnit.h"
#include "Kestrine/devices/XUVCDevices.h"
#include "Kestrine/platform/StorageVolumes.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XTools.h"

using kestrine::platform::StorageVolumes;

namespace {

// Each search attempt is a one-second scan, times the pause scale. The first search always makes
// 20 attempts. Each later check makes 5 attempts plus a one-second sleep, for about 6 s per check
// and at most 62 checks, or roughly 372 s unscaled.
constexpr int kSearchAttempts = 20;
constexpr int kGoneAttempts = 5;
constexpr int kGoneScans = 62;
// Read size of the progress pass, which has no effect on the copy itself.
constexpr size_t kPiece = 10240;
// Upper bound of the header length stored in the first four bytes of the firmware.
constexpr uint32_t kMaxHeader = 1023;

// Every storage scan of the process holds the first; the second guards the turn counter and the
// copies, so that one firmware copy runs at a time.
std::mutex& scanMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& copyMutex() {
    static std::mutex mutex;
    return mutex;
}

// Cycles through 1..volumes.size() across upgrades. With 3 volumes, a counter at 3 goes to 4,
// which exceeds 3, so it wraps to 1.
int storage_turn = 0;  // under copyMutex()

// Volumes are matched by name and mount point only.
bool SameVolume(const StorageVolumes::Volume& a, const StorageVolumes::Volume& b) {
    return a.name == b.name && a.mount_point == b.mount_point;
}

// A volume that went away leaves its mount point behind as a plain folder (or the kernel keeps
// a dead mount): what is written there never reaches the camera, so each write asks first.
bool StillPresent(const StorageVolumes::Volume& volume) {
    std::lock_guard<std::mutex> lock(scanMutex());
    const std::vector<StorageVolumes::Volume> present = StorageVolumes::FindGadgetVolumes();
    return std::any_of(present.begin(), present.end(),
                       [&](const StorageVolumes::Volume& v) { return SameVolume(v, volume); });
}

// Writes the whole of `source` to `destination` through a temporary name, flushed to the device
// before the rename, so that the camera never finds half an image under the real name.
bool CopyWhole(const std::string& source, const std::string& destination) {
    // The temporary sits in the same folder as the destination, so the final rename stays on one
    // file system.
    const std::string temporary = destination + ".part";
    std::ifstream in(source, std::ios::binary);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!in || fd < 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    std::vector<char> chunk(65536);
    // Reads 64 KiB at a time. The inner loop resumes after partial writes and retries on EINTR; a
    // write of 0 bytes counts as a failure.
    while (ok && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const char* at = chunk.data();
        size_t left = static_cast<size_t>(in.gcount());
        while (ok && left > 0) {
            const ssize_t written = write(fd, at, left);
            if (written < 0 && errno == EINTR) continue;
            ok = written > 0;
            if (ok) {
                at += written;
                left -= static_cast<size_t>(written);
            }
        }
    }
    // At end of file the stream sets eof/fail but not bad, so only a real read error fails here.
    // fsync pushes the data to the device before the rename makes it visible.
    ok = ok && !in.bad() && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), destination.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

// Truncates any existing file, and syncs so that the empty file reaches the device.
bool CreateEmpty(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

}  // namespace

XUVCUpgrade::XUVCUpgrade() = default;

// endUpgrade waits until Init has called finishInit, so uvc_devices_ is never deleted while run()
// still uses it.
XUVCUpgrade::~XUVCUpgrade() {
    endUpgrade();
    if (uvc_devices_ != nullptr) {
        uvc_devices_->Close();
        delete uvc_devices_;
    }
}

void XUVCUpgrade::StopUpgrade() { stop_upgrade_.store(true); }

// The stop flag is read only during download's progress pass, so a stop that arrives earlier does
// not prevent the service command.
bool XUVCUpgrade::Init() {
    const bool done = run();
    finishInit();
    return done;
}

// Blocks the worker thread, unlike XUpgrade::pause. A scale of 0 skips the sleep entirely.
void XUVCUpgrade::sleepFor(int ms) const {
    const double scaled = ms * pause_scale();
    if (scaled > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(scaled));
}

// The file begins with a big-endian length: bytes 00 00 00 2A give 42, which must lie within
// 1..1023 and not exceed the file size. That many header bytes follow, split on commas, and the
// first field must be "MainHeader". openFirmware leaves the stream at its end, hence the seekg(0).
bool XUVCUpgrade::parseUpgradeFirmware() {
    std::ifstream file;
    if (!openFirmware(file)) return false;
    file.seekg(0);
    unsigned char length_bytes[4] = {};
    file.read(reinterpret_cast<char*>(length_bytes), 4);
    const uint32_t length = (static_cast<uint32_t>(length_bytes[0]) << 24) |
                            (static_cast<uint32_t>(length_bytes[1]) << 16) |
                            (static_cast<uint32_t>(length_bytes[2]) << 8) | length_bytes[3];
    if (!file || length < 1 || length > kMaxHeader ||
        static_cast<int64_t>(length) > firmware_size_) {
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    std::string header(length, '\0');
    file.read(&header[0], length);
    if (!file) {
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    const std::vector<std::string> fields = XTools::split(header, ',');
    if (fields.empty()) {
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    if (fields[0] != "MainHeader") {
        XLOG(XLOG_ERROR, "%s firmware type error.", firmware_path_.c_str());
        upgrade_status_.store(UPDATE_FIRMWARE_TYPE_ERROR);
        return false;
    }
    return true;
}

// The counters are reset so that every run reports progress from zero. uvc_devices_ is created
// once and reused by later runs.
bool XUVCUpgrade::run() {
    firmware_size_ = 0;
    sent_size_ = 0;
    if (!parseUpgradeFirmware()) {
        XLOG(XLOG_ERROR, "parse upgrade firmware failed.");
        return false;
    }
    if (uvc_devices_ == nullptr) uvc_devices_ = new (std::nothrow) XUVCDevices();
    if (uvc_devices_ == nullptr) {
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    if (!serviceCommand()) return false;
    return download();
}

bool XUVCUpgrade::serviceCommand() {
    // server_ip() holds the camera's video node. The device is closed before the result is
    // checked, so the node is not held while the camera switches modes.
    if (uvc_devices_->Open(server_ip().c_str())) {
        unsigned char command[4] = {};
        uint32_t returned = 0;
        const bool sent = uvc_devices_->UVCExtensionUnitPutProperty(
            kestrine::kUvcServiceSelector, command, sizeof command, &returned);
        uvc_devices_->Close();
        if (!sent) {
            XLOG(XLOG_ERROR, "UVC upgrade request failed.");
            upgrade_status_.store(UPDATE_DEVICE_ERROR);
            return false;
        }
        return true;
    }
    uvc_devices_->Close();
    // No video node: the same request straight to the USB device. A failure here decides
    // nothing (the camera may be in storage mode already): the storage search does.
    libusb_context* context = nullptr;
    // Returns true here as well, because the storage search below decides whether the camera
    // switched.
    if (libusb_init(&context) != 0) return true;
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    if (libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x12D3, 0x4322)) {
        unsigned char command[4] = {};
        // A failure is only printed; the transfer times out after 1000 ms.
        const int result = libusb_control_transfer(handle, 0x21, 0x01, 0x0600, 0x1100, command,
                                                   sizeof command, 1000);
        if (result < 0) {
            std::printf("   Failed: %s", libusb_strerror(result));
            std::fflush(stdout);
        }
        libusb_close(handle);
    }
    libusb_exit(context);
    return true;
}

bool XUVCUpgrade::download() {
    // Each attempt sleeps first, then scans under scanMutex. The result is the union of distinct
    // volumes over all attempts, so a volume seen once stays in it. Every attempt always runs,
    // even after a volume has been found.
    const auto search = [this](int attempts) {
        std::vector<StorageVolumes::Volume> found;
        for (int i = 0; i < attempts; ++i) {
            sleepFor(1000);
            std::lock_guard<std::mutex> lock(scanMutex());
            for (const auto& volume : StorageVolumes::FindGadgetVolumes()) {
                const auto same = [&](const StorageVolumes::Volume& v) {
                    return SameVolume(v, volume);
                };
                if (std::none_of(found.begin(), found.end(), same)) found.push_back(volume);
            }
        }
        return found;
    };
    XLOG(XLOG_INFO, "founding storage device");
    const std::vector<StorageVolumes::Volume> volumes = search(kSearchAttempts);
    XLOG(XLOG_INFO, "founded storage device");
    int turn = 0;
    {
        // The turn is taken before the empty check. With no volumes the counter still moves: it
        // becomes 1 because 1 > 0.
        std::lock_guard<std::mutex> lock(copyMutex());
        storage_turn += 1;
        if (storage_turn > static_cast<int>(volumes.size())) storage_turn = 1;
        turn = storage_turn;
    }
    if (volumes.empty()) {
        XLOG(XLOG_ERROR, "device exception.");
        upgrade_status_.store(UPDATE_DEVICE_ERROR);
        return false;
    }
    XLOG(XLOG_INFO, "letter size: %d, %d", static_cast<int>(volumes.size()), turn);

    std::ifstream file(firmware_path_, std::ios::binary);
    if (!file) {
        XLOG(XLOG_ERROR, "UVC upgrade Open file failed.");
        upgrade_status_.store(UPDATE_FILE_OPEN_FAILED);
        return false;
    }
    // This pass only measures the progress; the copy follows.
    std::vector<char> piece(kPiece);
    while (file) {
        if (stop_upgrade_.load()) {
            upgrade_status_.store(UPDATE_STOPPED);
            return false;
        }
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (file.gcount() <= 0) break;
        sent_size_ += static_cast<int32_t>(file.gcount());
        updateProgress();
        sleepFor(10);
    }

    // turn lies in 1..volumes.size(), guaranteed by the wrap and the non-empty check, so turn - 1
    // is a valid index.
    const StorageVolumes::Volume& volume = volumes[static_cast<size_t>(turn - 1)];
    const std::string destination = volume.mount_point + "/ipc.dat";
    XLOG(XLOG_INFO, "Firmware path: %s, %s", firmware_path_.c_str(), destination.c_str());
    // Asked before waiting for the copy turn, so that the scans do not queue behind the copies;
    // the trigger asks again.
    bool copied = StillPresent(volume);
    {
        std::lock_guard<std::mutex> lock(copyMutex());
        // Holding copyMutex keeps copies one at a time. A volume that has already gone skips the
        // copy and fails.
        copied = copied && CopyWhole(firmware_path_, destination);
        if (!copied) {
            XLOG(XLOG_ERROR, "Firmware update failed!");
            upgrade_status_.store(UPDATE_FAILED);
            return false;
        }
    }
    // Created only after ipc.dat is complete under its real name, so the camera never starts on a
    // partial image.
    const std::string trigger = volume.mount_point + "/update";
    std::printf("Path: %s\n", trigger.c_str());
    std::fflush(stdout);
    if (!StillPresent(volume) || !CreateEmpty(trigger)) {
        upgrade_status_.store(UPDATE_FAILED);
        return false;
    }

    // The camera takes the firmware and restarts: its volume goes. Another camera's volume
    // staying says nothing about this one.
    for (int scan = 0; scan < kGoneScans; ++scan) {
        const std::vector<StorageVolumes::Volume> present = search(kGoneAttempts);
        const auto same = [&](const StorageVolumes::Volume& v) { return SameVolume(v, volume); };
        if (std::none_of(present.begin(), present.end(), same)) {
            upgrade_status_.store(UPDATE_SUCCESS);
            return true;
        }
        sleepFor(1000);
    }
    upgrade_status_.store(UPDATE_FAILED);
    return false;
}
