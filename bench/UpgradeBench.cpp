// Firmware upgrade figures on 127.0.0.1, each printed with its ratio against a peer measured in
// the same run:
// - the RV1109 upload of a 64 MiB firmware with the pauses removed, against curl running the same
//   conversation (update command, multipart upload, status, reboot) on one keep-alive connection
//   to the same simulator;
// - the peak memory of `kestrine upgrade` for that upload, against its peak for a 5-byte firmware
//   and against curl's peak for the same upload;
// - the upload rate with the devices' pauses (10 ms before each chunk of 20480 bytes), against
//   the limit those pauses set;
// - 50 upgrades at once on a pool of 2 workers, against one upgrade alone;
// - the peak memory of `kestrine upgrade` for a Zynq upgrade of a 256 MiB firmware, against its
//   peak for a 5-byte firmware: the file goes in bounded pieces, so the two should be alike.
// Nothing passes or fails on these figures.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XRV1109Upgrade.h"
#include "RV1109UpgradeDevice.h"
#include "ZynqUpgradeDevice.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::devsim::RV1109UpgradeDevice;
using kestrine::devsim::ZynqUpgradeDevice;

constexpr size_t kBigFirmware = 64u << 20;
constexpr size_t kZynqFirmware = 256u << 20;
constexpr size_t kPacedFirmware = 4u << 20;
constexpr size_t kSmallFirmware = 200u << 10;
constexpr int kConcurrent = 50;
constexpr int kWorkers = 2;
constexpr int kRounds = 3;
// Every upgrade of the bench ends within this, or the run reports it and stops.
constexpr auto kWaitLimit = std::chrono::seconds(120);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string writeFirmware(const std::string& name, size_t size) {
    const std::string path = "/tmp/kestrine-bench-" + std::to_string(getpid()) + "-" + name;
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 16, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, block.size());
        file.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return path;
}

std::unique_ptr<RV1109UpgradeDevice> startDevice(int progress_step) {
    RV1109UpgradeDevice::Options options;
    options.progress_step = progress_step;
    options.step_ms = std::chrono::milliseconds(20);
    auto device = std::make_unique<RV1109UpgradeDevice>(options);
    if (!device->Start("127.0.0.1", 0)) return nullptr;
    return device;
}

std::unique_ptr<XRV1109Upgrade> makeUpgrade(uint16_t port, const std::string& firmware,
                                            double pause_scale) {
    auto upgrade = std::make_unique<XRV1109Upgrade>();
    upgrade->set_server_ip("127.0.0.1");
    upgrade->set_server_port(port);
    upgrade->set_username("admin");
    upgrade->set_passwd("admin");
    upgrade->set_firmware_path(firmware.c_str());
    upgrade->set_pause_scale(pause_scale);
    return upgrade;
}

// Waits until every upgrade has a result; false when one does not end in time or fails.
bool waitAll(const std::vector<std::unique_ptr<XRV1109Upgrade>>& upgrades) {
    const auto deadline = Clock::now() + kWaitLimit;
    for (const auto& upgrade : upgrades) {
        while (upgrade->upgrade_status() == UPDATE_PENDING && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (upgrade->upgrade_status() != UPDATE_SUCCESS) {
            std::fprintf(stderr, "upgrade ended with %s\n",
                         UpdateStateName(upgrade->upgrade_status()));
            return false;
        }
    }
    return true;
}

// Seconds for one whole upgrade of our task; negative on failure.
double timeOurs(const std::string& firmware, double pause_scale) {
    auto device = startDevice(100);
    if (device == nullptr) return -1;
    std::vector<std::unique_ptr<XRV1109Upgrade>> upgrades;
    upgrades.push_back(makeUpgrade(device->port(), firmware, pause_scale));
    const auto start = Clock::now();
    upgrades.front()->StartUpgrade();
    if (!waitAll(upgrades)) return -1;
    return secondsSince(start);
}

std::string form(const std::string& cmd, const std::string& content) {
    return "ReqUserName=admin&ReqUserPwd=admin&CmdData={\"Cmd\":\"" + cmd +
           "\",\"Content\":" + content + "}";
}

// curl running the same conversation as an RV1109 upgrade on one keep-alive connection.
std::vector<std::string> curlArguments(uint16_t port, const std::string& firmware, size_t size) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    return {// No "Expect: 100-continue": the simulator answers only whole requests, and curl would
            // wait a second for a go-ahead before each large body.
            "curl",
            "-s",
            "-o",
            "/dev/null",
            "--fail",
            "-H",
            "Expect:",
            "--data-binary",
            form("ReqUpdateFile", "{\"FileType\":2,\"FileSize\":" + std::to_string(size) + "}"),
            base + "/update",
            "--next",
            "-s",
            "-o",
            "/dev/null",
            "--fail",
            "-H",
            "Expect:",
            "-F",
            "file=@" + firmware + ";type=application/octet-stream",
            base + "/upload",
            "--next",
            "-s",
            "-o",
            "/dev/null",
            "--fail",
            "--data-binary",
            form("ReqGetUpdateStatus", "{}"),
            base + "/update",
            "--next",
            "-s",
            "-o",
            "/dev/null",
            "--fail",
            "--data-binary",
            form("ReqSetManualRebootSet", "{}"),
            base + "/update"};
}

// Runs a program to its end; its wall time and peak resident memory (KiB). The program runs
// under GNU time, whose own child starts from a small process: a child of this one would count
// this process's memory as its own. False when it could not run or failed.
bool runMeasured(const std::vector<std::string>& arguments, double* seconds, long* peak_kib) {
    const std::string report = "/tmp/kestrine-bench-" + std::to_string(getpid()) + "-peak";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : timed) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    *seconds = secondsSince(start);
    std::ifstream(report) >> *peak_kib;
    std::remove(report.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && *peak_kib > 0;
}

// Seconds for curl to run the same conversation on one connection; negative on failure.
double timeCurl(const std::string& firmware, size_t size, long* peak_kib = nullptr) {
    auto device = startDevice(100);
    if (device == nullptr) return -1;
    double seconds = 0;
    long peak = 0;
    if (!runMeasured(curlArguments(device->port(), firmware, size), &seconds, &peak)) return -1;
    if (device->uploads().empty() || device->uploads().back().data.size() != size) return -1;
    if (peak_kib != nullptr) *peak_kib = peak;
    return seconds;
}

// Peak resident memory (KiB) of `kestrine upgrade` with these arguments after "upgrade";
// negative on failure.
long toolPeak(const std::vector<std::string>& upgrade_arguments) {
    std::vector<std::string> arguments = {KESTRINE_TOOL, "upgrade", "--pause-scale", "0"};
    arguments.insert(arguments.end(), upgrade_arguments.begin(), upgrade_arguments.end());
    double seconds = 0;
    long peak = 0;
    return runMeasured(arguments, &seconds, &peak) ? peak : -1;
}

// The tool's peak for one RV1109 upgrade; negative on failure.
long rv1109Peak(const std::string& firmware) {
    auto device = startDevice(100);
    if (device == nullptr) return -1;
    return toolPeak({"--family", "rv1109", "--device",
                     "127.0.0.1:" + std::to_string(device->port()), "--user", "admin",
                     "--password", "admin", "--firmware", firmware});
}

// The tool's peak for one Zynq upgrade, the device having verified the firmware; negative on
// failure.
long zynqPeak(const std::string& firmware) {
    ZynqUpgradeDevice device(ZynqUpgradeDevice::Options{});
    if (!device.Start("127.0.0.1", 0)) return -1;
    const long peak = toolPeak({"--family", "zynq", "--device",
                                "127.0.0.1:" + std::to_string(device.port()), "--firmware",
                                firmware});
    return device.verified() ? peak : -1;
}

// Seconds for `count` upgrades started together, all against one simulator.
double timeTogether(const std::string& firmware, int count) {
    auto device = startDevice(100);
    if (device == nullptr) return -1;
    std::vector<std::unique_ptr<XRV1109Upgrade>> upgrades;
    for (int i = 0; i < count; ++i) upgrades.push_back(makeUpgrade(device->port(), firmware, 1));
    const auto start = Clock::now();
    for (auto& upgrade : upgrades) upgrade->StartUpgrade();
    if (!waitAll(upgrades)) return -1;
    return secondsSince(start);
}

// Seconds from the start until the simulator holds the whole paced upload.
double timePacedUpload(const std::string& firmware, size_t size) {
    auto device = startDevice(100);
    if (device == nullptr) return -1;
    auto upgrade = makeUpgrade(device->port(), firmware, 1);
    const auto start = Clock::now();
    upgrade->StartUpgrade();
    if (!device->WaitForUploadBytes(size, kWaitLimit)) return -1;
    const double seconds = secondsSince(start);
    std::vector<std::unique_ptr<XRV1109Upgrade>> upgrades;
    upgrades.push_back(std::move(upgrade));
    return waitAll(upgrades) ? seconds : -1;
}

double best(const std::vector<double>& samples) {
    double result = -1;
    for (double sample : samples) {
        if (sample < 0) return -1;
        result = result < 0 ? sample : std::min(result, sample);
    }
    return result;
}

}  // namespace

int main() {
    XLog::set_log_level(XLOG_ERROR);
    // The library's connection notes go to standard output; keep the figures apart from them.
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    XThreadPool::Get()->Init(kWorkers);
    const std::string big = writeFirmware("big.img", kBigFirmware);
    const std::string paced = writeFirmware("paced.img", kPacedFirmware);
    const std::string small = writeFirmware("small.img", kSmallFirmware);
    int status = 0;

    std::vector<double> ours;
    std::vector<double> curl;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(timeOurs(big, 0));
        curl.push_back(timeCurl(big, kBigFirmware));
    }
    const double our_best = best(ours);
    const double curl_best = best(curl);
    if (our_best > 0 && curl_best > 0) {
        std::fprintf(out,
                     "rv1109 upgrade, 64 MiB, no pauses: %.3f s (%.1f MiB/s); curl, same "
                     "conversation: %.3f s; ratio (curl time / ours) %.2f\n",
                     our_best, 64 / our_best, curl_best, curl_best / our_best);
    } else {
        std::fprintf(out, "rv1109 upgrade against curl: failed (ours %.3f, curl %.3f)\n", our_best,
                     curl_best);
        status = 1;
    }

    // What the upload holds: the tool's peak with the 64 MiB firmware against its peak with a
    // 5-byte one, and curl's peak for the same upload.
    const std::string tiny = writeFirmware("tiny.img", 5);
    const long tool_tiny = rv1109Peak(tiny);
    const long tool_big = rv1109Peak(big);
    long curl_peak = -1;
    timeCurl(big, kBigFirmware, &curl_peak);
    if (tool_tiny > 0 && tool_big > 0 && curl_peak > 0) {
        std::fprintf(out,
                     "kestrine upgrade peak memory: %ld KiB with 64 MiB firmware, %ld KiB with 5 "
                     "bytes (%+ld KiB for the upload); curl, same upload: %ld KiB; ratio (curl / "
                     "ours) %.2f\n",
                     tool_big, tool_tiny, tool_big - tool_tiny, curl_peak,
                     static_cast<double>(curl_peak) / static_cast<double>(tool_big));
    } else {
        std::fprintf(out, "peak memory: failed\n");
        status = 1;
    }

    const double paced_seconds = timePacedUpload(paced, kPacedFirmware);
    // One chunk of 20480 bytes (the first one less the part head) per 10 ms pause.
    const double limit = 20480.0 / 0.010;
    if (paced_seconds > 0) {
        const double rate = kPacedFirmware / paced_seconds;
        std::fprintf(out,
                     "rv1109 upload with the devices' pauses: %.0f KiB/s; limit set by the pauses "
                     "%.0f KiB/s; ratio %.2f\n",
                     rate / 1024, limit / 1024, rate / limit);
    } else {
        std::fprintf(out, "rv1109 paced upload: failed\n");
        status = 1;
    }

    const double alone = timeTogether(small, 1);
    const double together = timeTogether(small, kConcurrent);
    if (alone > 0 && together > 0) {
        std::fprintf(out,
                     "%d rv1109 upgrades at once on %d workers (default pauses): %.3f s; one alone "
                     "%.3f s; ratio %.2f\n",
                     kConcurrent, kWorkers, together, alone, together / alone);
    } else {
        std::fprintf(out, "concurrent upgrades: failed\n");
        status = 1;
    }

    // The Zynq firmware goes in bounded pieces, for its digest and for the transfer alike.
    const std::string zynq = writeFirmware("zynq.img", kZynqFirmware);
    const long zynq_big = zynqPeak(zynq);
    const long zynq_tiny = zynqPeak(tiny);
    std::remove(zynq.c_str());
    if (zynq_big > 0 && zynq_tiny > 0) {
        std::fprintf(out,
                     "kestrine upgrade zynq peak memory: %ld KiB with 256 MiB firmware, %ld KiB "
                     "with 5 bytes; ratio (256 MiB / 5 bytes) %.2f\n",
                     zynq_big, zynq_tiny,
                     static_cast<double>(zynq_big) / static_cast<double>(zynq_tiny));
    } else {
        std::fprintf(out, "zynq peak memory: failed\n");
        status = 1;
    }
    std::remove(tiny.c_str());
    std::remove(big.c_str());
    std::remove(paced.c_str());
    std::remove(small.c_str());
    std::fclose(out);
    return status;
}
