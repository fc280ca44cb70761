/*
 * Builds and runs a lab of simulated USB devices. ParseSpec checks a device spec text, Start
 * creates the testbed and one device per spec in order, and Report and FirmwareIntact read back
 * what each device received. Each UVC camera also gets a storage volume, driven by a background
 * thread that polls every camera and moves its StorageMode to presented, then to updated or
 * dropped. Those flags and images are shared with Report and FirmwareIntact under storage_mutex_.
 * The free functions set up the preload environment and run a command as a child that sees the
 * testbed.
 */
#include "UsbLab.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

namespace kestrine::devsim {

namespace {

// AddUsbPreloadToEnvironment puts this library name first in LD_PRELOAD.
constexpr const char* kPreload = "libumockdev-preload.so.0";

// An unset variable reads as the empty string, so callers cannot tell it apart from one that is
// set but empty.
std::string envOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

// Splits at the first colon: "uvc:stall" gives kind uvc and fault stall, while "hid" gives fault
// none. The fault is parsed only to check it, into a local that is dropped; Start parses it again.
// On failure spec may already hold the split parts.
bool UsbLab::ParseSpec(const std::string& text, Spec* spec, std::string* error) {
    const size_t colon = text.find(':');
    spec->kind = text.substr(0, colon);
    spec->fault = colon == std::string::npos ? "none" : text.substr(colon + 1);
    if (spec->kind == "hid") {
        HIDFault fault;
        if (ParseHIDFault(spec->fault, &fault)) return true;
        *error = "unknown HID fault \"" + spec->fault + "\" (" + HIDFaultNames() + ")";
        return false;
    }
    if (spec->kind == "mcu") {
        SerialMcuFault fault;
        if (ParseSerialMcuFault(spec->fault, &fault)) return true;
        *error = "unknown MCU fault \"" + spec->fault + "\" (" + SerialMcuFaultNames() + ")";
        return false;
    }
    if (spec->kind == "uvc") {
        UvcFault fault;
        if (ParseUvcFault(spec->fault, &fault)) return true;
        *error = "unknown UVC fault \"" + spec->fault + "\" (" + UvcFaultNames() + ")";
        return false;
    }
    *error = "unknown device \"" + text + "\": hid[:FAULT], mcu[:FAULT] or uvc[:FAULT]";
    return false;
}

// stop_ ends the polling loop after its current pass. The join must come before cameras_ and
// storage_ are destroyed, since the thread reads them, and a joinable std::thread must not be
// destroyed.
UsbLab::~UsbLab() {
    stop_ = true;
    if (storage_player_.joinable()) storage_player_.join();
}

void UsbLab::playStorageModes() {
    // Polls: the cameras' state lives behind ioctl handlers and files, with nothing to wait on.
    while (!stop_) {
        // Cameras are visited in index order; storage_[i] belongs to cameras_[i], because Start
        // pushes the two together.
        for (size_t i = 0; i < cameras_.size(); ++i) playStorageMode(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs one step of a camera's storage mode. Only this thread presents, withdraws or touches
// presented_at, so those steps run outside the lock; the flags Report reads are set under
// storage_mutex_. Once a mode is updated or dropped it does nothing more, and NoVolume never
// presents.
void UsbLab::playStorageMode(size_t camera) {
    // A camera that waits in storage mode longer than this without a trigger restarts.
    constexpr auto kStorageModeLimit = std::chrono::milliseconds(500);
    StorageMode& mode = *storage_[camera];
    bool ended;
    {
        std::lock_guard<std::mutex> lock(storage_mutex_);
        ended = mode.updated || mode.dropped;
    }
    if (ended || mode.fault == UvcFault::NoVolume) return;
    if (!mode.volume->present()) {
        // The volume appears after the first service command. A failed Present leaves presented
        // false and later polls fail the same way, so Report calls the volume never presented.
        if (cameras_[camera]->service_commands() > 0 && mode.volume->Present()) {
            mode.presented_at = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(storage_mutex_);
            mode.presented = true;
        }
        return;
    }
    const std::string folder = mode.volume->folder();
    // The trigger is a file named update in the volume; KeepsVolume ignores it, so the volume
    // stays up for good.
    if (std::filesystem::exists(folder + "/update")) {
        if (mode.fault == UvcFault::KeepsVolume) return;
        // ipc.dat is read whole as bytes; a missing file gives an empty image, which
        // FirmwareIntact then compares with the expected firmware.
        std::ifstream file(folder + "/ipc.dat", std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
        std::lock_guard<std::mutex> lock(storage_mutex_);
        mode.image = std::move(image);
        mode.updated = true;
        mode.volume->Withdraw();
    } else if (mode.fault == UvcFault::DropsVolume &&
               std::chrono::steady_clock::now() - mode.presented_at >= kStorageModeLimit) {
        // DropsVolume withdraws the volume 500 ms after presenting it when no trigger came, and
        // marks it dropped instead of updated.
        std::lock_guard<std::mutex> lock(storage_mutex_);
        mode.dropped = true;
        mode.volume->Withdraw();
    }
}

// Devices come up in spec order. The first failure returns false with its reason and leaves the
// devices made before it in place. serial_number counts all specs together: with specs hid then
// uvc, the HID serial is HID2024000011 and the camera's is UVC2024000012.
bool UsbLab::Start(const std::vector<Spec>& specs, const std::string& firmware, std::string* error,
                   std::chrono::milliseconds answer_delay) {
    firmware_ = firmware;
    answer_delay_ = answer_delay;
    testbed_ = std::make_unique<UsbTestbed>();
    if (!testbed_->ok()) {
        *error = testbed_->error();
        return false;
    }
    int serial_number = 0;
    for (const Spec& spec : specs) {
        ++serial_number;
        if (spec.kind == "hid") {
            HIDDevice::Options options;
            ParseHIDFault(spec.fault, &options.fault);
            options.serial = "HID20240000" + std::to_string(10 + serial_number);
            options.expected = firmware;
            options.answer_delay = answer_delay;
            hids_.push_back(std::make_unique<HIDDevice>(*testbed_, options));
            if (!hids_.back()->ok()) {
                *error = hids_.back()->error();
                return false;
            }
        } else if (spec.kind == "uvc") {
            UvcCamera::Options options;
            ParseUvcFault(spec.fault, &options.fault);
            options.serial = "UVC20240000" + std::to_string(10 + serial_number);
            options.answer_delay = answer_delay;
            cameras_.push_back(std::make_unique<UvcCamera>(*testbed_, options));
            if (!cameras_.back()->ok()) {
                *error = cameras_.back()->error();
                return false;
            }
            // Each camera gets its StorageMode and a StorageGadget on a temporary folder right
            // away; the storage thread presents the volume later.
            storage_.push_back(std::make_unique<StorageMode>());
            storage_.back()->fault = options.fault;
            storage_.back()->volume = std::make_unique<StorageGadget>(*testbed_);
            if (!storage_.back()->volume->ok()) {
                *error = storage_.back()->volume->error();
                return false;
            }
        } else {
            // Any kind other than hid or uvc is brought up as an MCU: a serial adapter plus a
            // SerialMcu serving its device end. adapters_[i] and mcus_[i] are paired in Report.
            SerialMcu::Options options;
            ParseSerialMcuFault(spec.fault, &options.fault);
            options.serial = 20240000 + static_cast<uint32_t>(serial_number);
            options.answer_delay = answer_delay;
            adapters_.push_back(
                std::make_unique<UsbSerialAdapter>(*testbed_, UsbSerialAdapter::Options{}));
            if (!adapters_.back()->ok()) {
                *error = adapters_.back()->error();
                return false;
            }
            mcus_.push_back(std::make_unique<SerialMcu>(options));
            // On failure StartOn fills in error itself.
            if (!mcus_.back()->StartOn(adapters_.back()->device_fd(), error)) return false;
        }
    }
    // The polling thread starts only when there are cameras to play.
    if (!cameras_.empty()) storage_player_ = std::thread([this] { playStorageModes(); });
    return true;
}

// Device lines come grouped by kind (HID, MCU, UVC) in creation order, then the answer total, then
// one line per volume.
std::vector<std::string> UsbLab::Report() const {
    std::vector<std::string> lines;
    for (const auto& hid : hids_) {
        const std::string firmware = hid->firmware();
        std::string line = "hid " + hid->path() + ": " + std::to_string(firmware.size()) +
                           " firmware bytes";
        // Verification is stated only when some firmware arrived.
        if (!firmware.empty()) line += hid->verified() ? ", verified" : ", NOT verified";
        line += ", " + std::to_string(hid->reboots()) + " reboot requests";
        lines.push_back(line);
    }
    for (size_t i = 0; i < mcus_.size(); ++i) {
        const SerialMcu::Record record = mcus_[i]->record();
        std::string line = "mcu " + adapters_[i]->path() + ": " +
                           std::to_string(record.identity_requests) + " identity requests, " +
                           std::to_string(record.announced) + " packets announced, " +
                           std::to_string(record.packets.size()) + " received";
        if (record.announced > 0) line += record.complete() ? ", image complete" : ", image incomplete";
        lines.push_back(line);
    }
    for (const auto& camera : cameras_) {
        lines.push_back("uvc " + camera->path() + ": " + std::to_string(camera->queries().size()) +
                        " extension-unit requests, " +
                        std::to_string(camera->control_writes().size()) +
                        " controls written, serial " + camera->serial() + ", " +
                        std::to_string(camera->service_commands()) + " service commands");
    }
    // The total thinking time is answers times delay: 50 answers at 20 ms give 1000 ms in all.
    if (answer_delay_.count() > 0) {
        size_t answers = 0;
        for (const auto& hid : hids_) answers += hid->answers();
        for (const auto& mcu : mcus_) answers += static_cast<size_t>(mcu->record().answers);
        for (const auto& camera : cameras_) answers += camera->answers();
        lines.push_back("answers: " + std::to_string(answers) + ", each after " +
                        std::to_string(answer_delay_.count()) + " ms: " +
                        std::to_string(answers * static_cast<size_t>(answer_delay_.count())) +
                        " ms in all");
    }
    // The storage flags and images are read under the same lock the polling thread writes them
    // under.
    std::lock_guard<std::mutex> lock(storage_mutex_);
    for (size_t i = 0; i < storage_.size(); ++i) {
        const StorageMode* mode = storage_[i].get();
        std::string line = "uvc volume " + mode->volume->partition() + ": ";
        // Cases are tried in order: firmware taken, volume dropped, presented but untouched, asked
        // but never presented. A camera never given a service command gets no line.
        if (mode->updated) {
            line += std::to_string(mode->image.size()) + " firmware bytes";
            // With no expected firmware, only the size is reported.
            if (!firmware_.empty()) {
                line += mode->image == firmware_ ? ", verified" : ", NOT verified";
            }
        } else if (mode->dropped) {
            line += "withdrawn before any trigger";
        } else if (mode->presented) {
            line += "still presented, no firmware taken";
        } else if (cameras_[i]->service_commands() > 0) {
            line += "never presented";
        } else {
            continue;  // never asked into storage mode
        }
        lines.push_back(line);
    }
    return lines;
}

// Checks every device that received something: camera images and HID firmware against firmware_,
// and MCU images against firmware_ plus padding. Devices that received nothing pass.
bool UsbLab::FirmwareIntact() const {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    for (const auto& mode : storage_) {
        if (mode->updated && !firmware_.empty() && mode->image != firmware_) return false;
    }
    for (const auto& hid : hids_) {
        if (!hid->firmware().empty() && !hid->verified()) return false;
    }
    for (const auto& mcu : mcus_) {
        const SerialMcu::Record record = mcu->record();
        if (record.announced == 0) continue;
        if (!record.complete()) return false;
        // Without expected firmware a complete image is enough. Otherwise, a 1000-byte firmware in
        // a 1024-byte image needs its first 1000 bytes equal and the last 24 all 0xFF, and an
        // image shorter than the firmware fails.
        if (firmware_.empty()) continue;
        // The image is the firmware padded with FF to whole packets.
        if (record.image.size() < firmware_.size() ||
            !std::equal(firmware_.begin(), firmware_.end(), record.image.begin(),
                        [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }) ||
            !std::all_of(record.image.begin() + static_cast<long>(firmware_.size()),
                         record.image.end(), [](uint8_t b) { return b == 0xFF; })) {
            return false;
        }
    }
    return true;
}

// A substring test on LD_PRELOAD, so the preload library counts under any path or with any suffix.
bool UnderUsbPreload() { return envOr("LD_PRELOAD").find("libumockdev-preload") != std::string::npos; }

// Prepends the preload so it loads before anything already preloaded: "libfoo.so" becomes
// "libumockdev-preload.so.0:libfoo.so". It changes this process's environment, which children
// started later inherit.
void AddUsbPreloadToEnvironment() {
    const std::string preload = envOr("LD_PRELOAD");
    setenv("LD_PRELOAD", preload.empty() ? kPreload : (std::string(kPreload) + ":" + preload).c_str(),
           1);
    // A sanitized program refuses to start when its runtime is not the first library.
    const std::string asan = envOr("ASAN_OPTIONS");
    // Appends to any existing ASan options instead of replacing them.
    setenv("ASAN_OPTIONS",
           (asan.empty() ? std::string() : asan + ":") .append("verify_asan_link_order=0").c_str(),
           1);
}

// Returns 127 for an empty command, a failed fork or a failed exec. Otherwise it returns the
// child's exit code, or 128 plus the signal when a signal killed it: a child ended by SIGINT (2)
// gives 130.
int RunUnderUsbLab(const std::vector<std::string>& command) {
    if (command.empty()) return 127;
    std::vector<char*> argv;
    // argv points into command's strings; they stay valid in the child, which gets its own copy of
    // this memory at fork.
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        // An ignored SIGINT would survive exec, so the child resets it to the default and Ctrl-C
        // can stop it.
        std::signal(SIGINT, SIG_DFL);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "kestrine-devsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // Ctrl-C reaches the child from the terminal; the lab stays up until it has ended.
    struct sigaction ignore {};
    struct sigaction old_int {};
    ignore.sa_handler = SIG_IGN;
    // The parent ignores SIGINT only while it waits, and restores the old action afterwards.
    sigaction(SIGINT, &ignore, &old_int);
    int status = 0;
    // Retries whenever a signal interrupts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_int, nullptr);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

}  // namespace kestrine::devsim
