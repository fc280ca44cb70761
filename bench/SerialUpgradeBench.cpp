// The MCU upgrade of a 256 KiB firmware against the simulated microcontroller, which paces its
// side of the pseudo-terminal at 115200 baud (11520 bytes a second each way), with the
// procedure's own pauses and answer windows. Printed: the firmware rate of the transfer (first
// packet to the last acknowledgement) against that line rate, and the whole upgrade's time with
// the switch into the bootloader. Nothing passes or fails on these figures.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XSerialPortUpgrade.h"
#include "SerialMcu.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::devsim::SerialMcu;

constexpr size_t kFirmware = 256u << 10;
constexpr uint32_t kLineRate = 11520;
constexpr auto kWaitLimit = std::chrono::seconds(120);

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main() {
    XLog::set_log_level(XLOG_ERROR);
    XThreadPool::Get()->Init(1);

    const std::string path = "/tmp/kestrine-bench-mcu-" + std::to_string(getpid());
    {
        std::ofstream file(path, std::ios::binary);
        for (size_t i = 0; i < kFirmware; ++i) file.put(static_cast<char>(i * 131 + 7));
    }

    SerialMcu::Options options;
    options.pace = kLineRate;
    SerialMcu device(options);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "mcu upgrade: %s\n", error.c_str());
        return 1;
    }
    XSerialPortUpgrade upgrade;
    upgrade.set_server_ip(device.path());
    upgrade.set_firmware_path(path.c_str());

    const Clock::time_point start = Clock::now();
    upgrade.StartUpgrade();
    device.WaitFor([](const SerialMcu::Record& r) { return !r.packets.empty(); }, kWaitLimit);
    const Clock::time_point first_packet = Clock::now();
    while (upgrade.upgrade_status() == UPDATE_PENDING && Clock::now() - start < kWaitLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const Clock::time_point end = Clock::now();
    const UpdateState status = upgrade.upgrade_status();
    const SerialMcu::Record record = device.record();
    std::remove(path.c_str());
    if (status != UPDATE_SUCCESS || !record.complete()) {
        std::printf("mcu upgrade: ended with %s, image %s\n", UpdateStateName(status),
                    record.complete() ? "complete" : "incomplete");
        return 1;
    }

    const double transfer = secondsBetween(first_packet, end);
    const double rate = kFirmware / transfer;
    std::printf("mcu upgrade: 256 KiB in %.1f s (%.1f s with the switch), %zu packet frames\n",
                transfer, secondsBetween(start, end), record.packets.size());
    std::printf("mcu upgrade: firmware %.0f B/s / line %u B/s = %.2f (goal >= 0.70)\n", rate,
                kLineRate, rate / kLineRate);
    return 0;
}
