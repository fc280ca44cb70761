// The HID upgrade of a 4 MiB firmware against the simulated HID device (a umockdev hidraw node,
// through hidapi), with the procedure's own waits: the data reports per second the upgrade
// achieves against the pace the device sets (one report per slot), and the rate the emulation
// allows when the device sets none. Best of three runs. Nothing passes or fails on these figures.
//
// Runs under the umockdev preload library; without it, it starts itself again under it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "HIDDevice.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XHIDUpgrade.h"
#include "UsbTestbed.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::devsim::HIDDevice;
using kestrine::devsim::UsbTestbed;

constexpr size_t kFirmware = 4u << 20;
constexpr double kDevicePace = 2000;  // reports per second
constexpr int kRuns = 3;

struct Run {
    bool ok = false;
    size_t reports = 0;
    double seconds = 0;  // from the first report taken to the last

    double rate() const { return seconds > 0 ? (reports - 1) / seconds : 0; }
};

Run upgradeOnce(UsbTestbed& testbed, const std::string& firmware_path, const std::string& image,
                double pace) {
    HIDDevice::Options options;
    options.reports_per_second = pace;
    options.expected = image;
    options.progress = {};
    HIDDevice device(testbed, options);
    Run run;
    if (!device.ok()) {
        std::fprintf(stderr, "hid device: %s\n", device.error().c_str());
        return run;
    }
    XHIDUpgrade upgrade;
    upgrade.set_server_ip(device.path());
    upgrade.set_firmware_path(firmware_path.c_str());
    upgrade.StartUpgrade();
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (upgrade.upgrade_status() == UPDATE_PENDING && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (upgrade.upgrade_status() != UPDATE_SUCCESS || !device.verified()) {
        std::fprintf(stderr, "hid upgrade ended with %s\n",
                     UpdateStateName(upgrade.upgrade_status()));
        upgrade.StopUpgrade();
        return run;
    }
    run.ok = true;
    run.reports = device.data().size();
    run.seconds = std::chrono::duration<double>(device.transfer_time()).count();
    return run;
}

Run best(UsbTestbed& testbed, const std::string& path, const std::string& image, double pace) {
    Run top;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = upgradeOnce(testbed, path, image, pace);
        if (!run.ok) return run;
        if (!top.ok || run.rate() > top.rate()) top = run;
    }
    return top;
}

}  // namespace

int main(int /*argc*/, char** argv) {
    UsbTestbed testbed;
    if (!testbed.ok()) {
        if (std::getenv("KESTRINE_BENCH_PRELOADED") == nullptr) {
            setenv("KESTRINE_BENCH_PRELOADED", "1", 1);
            setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
            execv("/proc/self/exe", argv);
        }
        std::fprintf(stderr, "hid upgrade bench: %s\n", testbed.error().c_str());
        return 1;
    }
    XThreadPool::Get()->Init(1);

    std::string image(kFirmware, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string path = "/tmp/kestrine-bench-hid-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << image;

    const Run paced = best(testbed, path, image, kDevicePace);
    const Run free_run = best(testbed, path, image, 0);
    std::remove(path.c_str());

    if (paced.ok) {
        std::printf(
            "hid upgrade of 4 MiB (%zu reports) at the device's pace of %.0f reports/s: %.0f "
            "reports/s; ratio %.2f\n",
            paced.reports, kDevicePace, paced.rate(), paced.rate() / kDevicePace);
    } else {
        std::printf("hid upgrade at the device's pace: failed\n");
    }
    if (free_run.ok) {
        std::printf("hid upgrade of 4 MiB against an unpaced device: %.0f reports/s (%.1f MiB/s)\n",
                    free_run.rate(), free_run.rate() * 1012 / 1048576);
    } else {
        std::printf("hid upgrade against an unpaced device: failed\n");
    }
    return paced.ok && free_run.ok ? 0 : 1;
}
