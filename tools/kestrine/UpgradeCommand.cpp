#include "UpgradeCommand.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Kestrine/upgrade/XHIDUpgrade.h"
#include "Kestrine/upgrade/XRV1109Upgrade.h"
#include "Kestrine/upgrade/XSerialPortUpgrade.h"
#include "Kestrine/upgrade/XUVCUpgrade.h"
#include "Kestrine/upgrade/XVuzo268Upgrade.h"
#include "Kestrine/upgrade/XZynqUpgrade.h"
#include "ProgressBoard.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int /*signal*/) { interrupted = 1; }

// Ctrl-C and SIGTERM ask the running upgrades to stop; a second one ends the tool at once.
class InterruptScope {
public:
    InterruptScope() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = &onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// How long the tool waits, once it has its results, for the upgrades it stopped or finished to
// let go of their workers before it leaves without them.
constexpr auto kReleaseGrace = std::chrono::seconds(5);

// Stops and destroys upgrades on threads of their own. Both wait for the upgrade's worker, and
// a worker stuck in a system call must not keep the tool from ending: the tool waits for them
// only a bounded time.
class Releaser {
public:
    // Stops the upgrade if `stop`, then destroys it.
    void Release(std::unique_ptr<XUpgrade> upgrade, bool stop) {
        auto state = state_;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            ++state->pending;
        }
        std::thread([state, stop, upgrade = std::move(upgrade)]() mutable {
            if (stop) upgrade->StopUpgrade();
            upgrade.reset();
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->pending;
            state->idle.notify_all();
        }).detach();
    }

    // True once every release has ended, false if some still wait at the deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->idle.wait_until(lock, deadline, [this] { return state_->pending == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        size_t pending = 0;
    };
    // Shared with the threads, which may outlive the releaser when the tool leaves without them.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Target {
    std::string ip;
    uint16_t port = 0;
    std::unique_ptr<XUpgrade> upgrade;
    int result = UPDATE_PENDING;
    int progress = 0;
    int device_code = 0;  // the device's own code, where one ended the upgrade
};

bool isIpv4(const std::string& text) {
    in_addr address{};
    // inet_pton would read only up to an embedded zero byte and pass what follows it.
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "ip" or "ip:port".
bool parseDevice(const std::string& text, uint16_t default_port, Target* target) {
    const size_t colon = text.find(':');
    target->ip = text.substr(0, colon);
    target->port = default_port;
    if (!isIpv4(target->ip)) return false;
    if (colon == std::string::npos) return true;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
        return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    target->port = static_cast<uint16_t>(value);
    return true;
}

bool isUsbFamily(const std::string& family) {
    return family == "hid" || family == "serial" || family == "uvc";
}

// A USB device as the USB search reports it, such as /dev/hidraw0, /dev/ttyUSB0 or /dev/video0.
bool isDevicePath(const std::string& text) {
    return text.size() > 1 && text[0] == '/' && text.find('\0') == std::string::npos;
}

std::unique_ptr<XUpgrade> makeUpgrade(const std::string& family, const std::string& zynq_key) {
    if (family == "rv1109") return std::make_unique<XRV1109Upgrade>();
    if (family == "hid") return std::make_unique<XHIDUpgrade>();
    if (family == "serial") return std::make_unique<XSerialPortUpgrade>();
    if (family == "uvc") return std::make_unique<XUVCUpgrade>();
    if (family == "vuzo268") return std::make_unique<XVuzo268Upgrade>();
    auto zynq = std::make_unique<XZynqUpgrade>();
    if (!zynq_key.empty()) zynq->set_authen_key(zynq_key);
    return zynq;
}

// Why the firmware file cannot serve the family ("" when it can), checked before any device is
// touched: the library finds out only once connected, and without naming the file.
std::string firmwareProblem(const std::string& family, const std::string& path) {
    // O_NONBLOCK: a FIFO must not hang the check.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_size < 5) {
        problem = "too small (" + std::to_string(info.st_size) + " bytes; at least 5)";
    } else if (family == "vuzo268") {
        // A container: a 4-byte big-endian header length, then the header, "MainHeader,...".
        static constexpr char kType[] = "MainHeader";
        unsigned char head[4 + sizeof(kType) - 1] = {};
        const ssize_t got = pread(fd, head, sizeof(head), 0);
        const uint32_t length = static_cast<uint32_t>(head[0]) << 24 |
                                static_cast<uint32_t>(head[1]) << 16 |
                                static_cast<uint32_t>(head[2]) << 8 | head[3];
        if (got != static_cast<ssize_t>(sizeof(head)) || length < sizeof(kType) - 1 ||
            length > 1023 || std::memcmp(head + 4, kType, sizeof(kType) - 1) != 0) {
            problem = "not a vuzo268 firmware container (no MainHeader)";
        }
    }
    close(fd);
    return problem;
}

// What each final status means, for the person reading the results.
const char* meaning(int status) {
    switch (status) {
        case UPDATE_SUCCESS:
            return "the device took the firmware";
        case UPDATE_FAILED:
            return "the device ended the upgrade, or answered out of step";
        case UPDATE_STOPPED:
            return "stopped before the end";
        case UPDATE_TYPE_MISMATCH:
            return "the firmware is not for this kind of device";
        case UPDATE_REFUSED:
            return "the device refused the upgrade (check the login)";
        case UPDATE_FORMAT_ERROR:
            return "the firmware file is not in the family's format";
        case UPDATE_FILE_OPEN_FAILED:
            return "the firmware file could not be opened";
        case UPDATE_DEVICE_ERROR:
            return "the device reported an error";
        case UPDATE_DEVICE_OPEN_FAILED:
            return "the device could not be opened";
        case UPDATE_FILE_TOO_SMALL:
            return "the firmware file is too small";
        case UPDATE_FIRMWARE_TYPE_ERROR:
            return "the firmware's type does not match the device";
        case UPDATE_CONNECTION_ERROR:
            return "the device could not be reached, or the connection broke";
        case UPDATE_AUTH_FAILED:
            return "the device refused the authentication key";
        case UPDATE_LOGIN_ERROR_1:
        case UPDATE_LOGIN_ERROR_2:
        case UPDATE_LOGIN_ERROR_3:
            return "the device refused the login";
        case UPDATE_NO_FIRMWARE_PATH:
            return "no firmware file was given";
        case UPDATE_TIMEOUT:
            return "the device stopped answering";
        case UPDATE_DEVICE_REJECTED:
            return "the device rejected the firmware";
        case UPDATE_INTERNAL_ERROR:
            return "this host could not run the upgrade";
        default:
            return "an unknown status";
    }
}

// A camera upgraded through its storage volume fails at the volume: say so, so that the person
// looks for the disk rather than at the camera's answers.
const char* meaning(const std::string& family, int status) {
    if (family == "uvc" && status == UPDATE_DEVICE_ERROR) {
        return "the camera refused the service command, or presented no storage volume";
    }
    if (family == "uvc" && status == UPDATE_FAILED) {
        return "the firmware could not be written to the camera's volume, or the camera kept "
               "the volume (it did not take the firmware)";
    }
    return meaning(status);
}

std::string resultText(int status, int device_code) {
    std::string text = std::string(UpdateStateName(status)) + " (" + std::to_string(status) + ")";
    if (device_code != 0) text += ", device code " + std::to_string(device_code);
    return text;
}

// The code the device gave when it ended the upgrade itself (RV1109 answers carry one).
int deviceCode(const XUpgrade& upgrade) {
    const auto* rv1109 = dynamic_cast<const XRV1109Upgrade*>(&upgrade);
    return rv1109 != nullptr ? rv1109->device_result() : 0;
}

}  // namespace

bool UpgradeCommand::ReadDeviceList(const std::string& path, std::vector<std::string>* devices,
                                    std::string* error, bool paths, std::vector<int>* lines) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read device list " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.find('\0') != std::string::npos) {
            *error = where + "holds a zero byte: " + Printable(line);
            return false;
        }
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t last = line.find_last_not_of(" \t\r");
        const std::string device = line.substr(first, last - first + 1);
        Target probe;
        if (paths ? !isDevicePath(device) : !parseDevice(device, 1, &probe)) {
            *error =
                where + (paths ? "not a device path: " : "not an address: ") + Printable(device);
            return false;
        }
        devices->push_back(device);
        if (lines != nullptr) lines->push_back(number);
    }
    return true;
}

CLI::App* UpgradeCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("upgrade", "Upgrade the firmware of devices");
    sub->add_option("--family", family_,
                    "Device family: network (rv1109, zynq, vuzo268) or USB (hid, serial, uvc)")
        ->required()
        ->check(CLI::IsMember({"rv1109", "zynq", "vuzo268", "hid", "serial", "uvc"}));
    sub->add_option("--device", devices_,
                    "Device address, IP or IP:PORT; for hid, serial and uvc the device path as "
                    "`kestrine usb list` shows it (repeat for several)");
    sub->add_option("--device-list", device_list_,
                    "File of devices, one address (or device path) per line; a device named "
                    "twice, even as IP and IP:PORT with the default port, is refused")
        ->check(CLI::ExistingFile);
    sub->add_option("--port", port_, "The devices' TCP port (rv1109: 80)");
    sub->add_option("--firmware", firmware_, "Firmware file")->required();
    sub->add_option("--user", user_, "Login name");
    password_secret_.Register(sub, "Login password");
    sub->add_option("--protocol-version", protocol_version_,
                    "Zynq protocol version (3 and up authenticate first)")
        ->capture_default_str();
    zynq_key_secret_.Register(sub, "Zynq authentication key (16 characters)");
    sub->add_option("--pause-scale", pause_scale_,
                    "Scale of the pauses between steps (1: the devices' pace, 0: none)")
        ->check(CLI::Range(0.0, 100.0))
        ->capture_default_str();
    sub->add_option("--timeout", timeout_s_, "Seconds before unfinished upgrades are stopped")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    sub->add_flag("--json", json_, "Print the results as JSON (progress goes to stderr)");
    return sub;
}

int UpgradeCommand::Run(const GlobalOptions& options) {
    std::string secret_error;
    const bool login = !user_.empty() && (family_ == "rv1109" || family_ == "vuzo268");
    if (!password_secret_.Resolve(login, &secret_error) ||
        !zynq_key_secret_.Resolve(false, &secret_error)) {
        std::fprintf(stderr, "kestrine upgrade: %s\n", secret_error.c_str());
        return kExitUsage;
    }
    std::vector<std::string> devices = devices_;
    std::vector<int> lines(devices_.size(), 0);  // the list's line of each device; 0: --device
    std::string error;
    const bool usb = isUsbFamily(family_);
    if (!device_list_.empty() && !ReadDeviceList(device_list_, &devices, &error, usb, &lines)) {
        std::fprintf(stderr, "kestrine upgrade: %s\n", error.c_str());
        return kExitUsage;
    }
    if (devices.empty()) {
        std::fprintf(stderr, "kestrine upgrade: give at least one --device or --device-list\n");
        return kExitUsage;
    }
    if (!zynq_key_.empty() && zynq_key_.size() != 16) {
        std::fprintf(stderr, "kestrine upgrade: the Zynq key must be 16 characters\n");
        return kExitUsage;
    }
    const std::string problem = firmwareProblem(family_, firmware_);
    if (!problem.empty()) {
        std::fprintf(stderr, "kestrine upgrade: firmware %s: %s\n", Printable(firmware_).c_str(),
                     problem.c_str());
        return kExitUsage;
    }
    const uint16_t default_port = port_ != 0 ? port_ : family_ == "rv1109" ? 80 : 0;

    std::vector<Target> targets(devices.size());
    std::vector<std::string> names;
    std::vector<std::string> keys;  // what makes two names one device
    for (size_t i = 0; i < devices.size(); ++i) {
        if (usb) {
            if (!isDevicePath(devices[i])) {
                std::fprintf(stderr, "kestrine upgrade: not a device path: %s\n",
                             Printable(devices[i]).c_str());
                return kExitUsage;
            }
            targets[i].ip = devices[i];
            names.push_back(devices[i]);
            // The node a path leads to: a by-id link and the node itself are one device.
            struct stat node {};
            keys.push_back(stat(devices[i].c_str(), &node) == 0
                               ? "node " + std::to_string(node.st_dev) + ":" +
                                     std::to_string(node.st_ino)
                               : devices[i]);
            continue;
        }
        if (!parseDevice(devices[i], default_port, &targets[i])) {
            std::fprintf(stderr, "kestrine upgrade: not an IPv4 address or port: %s\n",
                         Printable(devices[i]).c_str());
            return kExitUsage;
        }
        if (targets[i].port == 0) {
            std::fprintf(stderr, "kestrine upgrade: give the %s devices' port with --port\n",
                         family_.c_str());
            return kExitUsage;
        }
        names.push_back(targets[i].ip + ":" + std::to_string(targets[i].port));
        keys.push_back(names.back());
    }
    // Each device once, however it is written ("10.0.0.5", "10.0.0.5:80", a link to a node): two
    // upgrades of one device at a time would fight over it.
    std::map<std::string, size_t> named;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto [earlier, fresh] = named.emplace(keys[i], i);
        if (fresh) continue;
        const size_t j = earlier->second;
        const auto origin = [&](size_t k) {
            return lines[k] == 0 ? "--device " + Printable(devices[k])
                                 : device_list_ + " line " + std::to_string(lines[k]);
        };
        const std::string both = lines[j] != 0
                                     ? device_list_ + ": lines " + std::to_string(lines[j]) +
                                           " and " + std::to_string(lines[i])
                                     : origin(j) + " and " + origin(i);
        std::fprintf(stderr, "kestrine upgrade: %s both name %s\n", both.c_str(),
                     Printable(names[j]).c_str());
        return kExitUsage;
    }

    // A USB upgrade holds its worker from start to end: one worker each, and the usual ones
    // stay free for everything else.
    GlobalOptions pool_options = options;
    if (usb) pool_options.workers = options.workers + static_cast<int>(targets.size());
    EnsurePool(pool_options);
    FILE* progress_out = json_ ? stderr : Out();
    const bool terminal = isatty(fileno(progress_out)) != 0;
    ProgressBoard board(progress_out, terminal, names);
    InterruptScope interrupt_scope;

    for (auto& target : targets) {
        target.upgrade = makeUpgrade(family_, zynq_key_);
        XUpgrade& upgrade = *target.upgrade;
        upgrade.set_server_ip(target.ip);
        upgrade.set_server_port(target.port);
        upgrade.set_username(user_.c_str());
        upgrade.set_passwd(password_.c_str());
        upgrade.set_firmware_path(firmware_.c_str());
        upgrade.set_protocol_version(protocol_version_);
        upgrade.set_pause_scale(pause_scale_);
        upgrade.StartUpgrade();
    }

    Releaser releaser;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s_);
    bool timed_out = false;
    size_t running = targets.size();
    while (running > 0) {
        const bool stop = interrupted != 0 || std::chrono::steady_clock::now() >= deadline;
        if (stop && interrupted == 0) timed_out = true;
        running = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
            Target& target = targets[i];
            if (target.upgrade == nullptr) continue;
            target.progress = target.upgrade->download_progress();
            // The first status other than pending is the upgrade's result; the task goes at
            // once, so that a later time-out of its connection cannot overwrite it.
            target.result = target.upgrade->upgrade_status();
            if (target.result == UPDATE_PENDING && stop) {
                // A stop always ends in UPDATE_STOPPED; it runs aside, for it waits on the
                // worker.
                target.result = UPDATE_STOPPED;
                releaser.Release(std::move(target.upgrade), true);
            } else if (target.result != UPDATE_PENDING) {
                target.device_code = deviceCode(*target.upgrade);
                releaser.Release(std::move(target.upgrade), false);
            }
            if (target.result != UPDATE_PENDING) {
                board.Set(i, target.progress,
                          terminal ? resultText(target.result, target.device_code) : "");
            } else {
                ++running;
                board.Set(i, target.progress, "");
            }
        }
        board.Draw();
        if (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    if (interrupted != 0) std::fprintf(stderr, "kestrine upgrade: stopped on request\n");
    if (timed_out) {
        std::fprintf(stderr, "kestrine upgrade: stopped after %d s without an end\n", timeout_s_);
    }
    bool all_succeeded = true;
    Json::Value results(Json::arrayValue);
    for (size_t i = 0; i < targets.size(); ++i) {
        all_succeeded = all_succeeded && targets[i].result == UPDATE_SUCCESS;
        if (json_) {
            Json::Value entry;
            entry["device"] = names[i];
            entry["status"] = UpdateStateName(targets[i].result);
            entry["code"] = targets[i].result;
            entry["progress"] = targets[i].progress;
            if (targets[i].device_code != 0) entry["device_code"] = targets[i].device_code;
            entry["meaning"] = meaning(family_, targets[i].result);
            results.append(entry);
        } else {
            // The status line stays as scripts read it; its meaning follows, indented.
            std::fprintf(Out(), "%s: %s\n  %s\n", names[i].c_str(),
                         resultText(targets[i].result, targets[i].device_code).c_str(),
                         meaning(family_, targets[i].result));
        }
    }
    if (json_) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::fprintf(Out(), "%s\n", Json::writeString(writer, results).c_str());
    }
    const int exit_status = interrupted != 0 ? kExitInterrupted
                            : all_succeeded  ? kExitOk
                                             : kExitFailed;
    if (!releaser.WaitUntil(std::chrono::steady_clock::now() + kReleaseGrace)) {
        // A worker does not let go of its upgrade: the process cannot end in order around it.
        std::fprintf(stderr, "kestrine upgrade: a device's worker does not answer; leaving it\n");
        std::fflush(Out());
        std::fflush(stderr);
        std::_Exit(exit_status);
    }
    return exit_status;
}

}  // namespace kestrine::tool
