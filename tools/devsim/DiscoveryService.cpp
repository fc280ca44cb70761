/*
 * Runs one DiscoverySimulator per device family that has at least one device in the list. Each
 * simulator gets its family's port and, for RV1109 and Zynq, its family's group. Start builds each
 * family's options from the shared bind address, jitter and seed, and starts the families in the
 * order RV1109, Zynq, Vuzo268. Device_count and Summary read back only the simulators that are
 * running.
 */
#include "DiscoveryService.h"

#include <sstream>

#include "RV1109Discovery.h"
#include "Vuzo268Discovery.h"
#include "ZynqDiscovery.h"
#include "common/DiscoveryDefaults.h"

namespace kestrine::devsim {

DiscoveryService::Options::Options()
    : rv1109_port(defaults::kRV1109DevicePort),
      zynq_port(defaults::kZynqDevicePort),
      vuzo268_port(defaults::kVuzo268DevicePort),
      rv1109_group(defaults::kRV1109Group),
      zynq_group(defaults::kZynqGroup) {}

bool DiscoveryService::Start(const std::vector<DiscoveryDevice>& devices, const Options& options,
                             std::string* error) {
    // Stopping first makes a second Start replace the running simulators rather than add to them.
    Stop();
    const auto has = [&](Family family) {
        for (const DiscoveryDevice& device : devices) {
            if (device.family == family) return true;
        }
        return false;
    };
    DiscoverySimulator::Options base;
    base.bind_address = options.bind_address;
    base.jitter_ms = options.jitter_ms;
    base.seed = options.seed;
    struct Plan {
        Family family;
        uint16_t port;
        std::string group;
    };
    const Plan plans[] = {{Family::RV1109, options.rv1109_port, options.rv1109_group},
                          {Family::Zynq, options.zynq_port, options.zynq_group},
                          {Family::Vuzo268, options.vuzo268_port, ""}};
    for (const Plan& plan : plans) {
        if (!has(plan.family)) continue;
        std::unique_ptr<DiscoverySimulator> simulator;
        switch (plan.family) {
            case Family::RV1109:
                simulator = std::make_unique<RV1109Discovery>();
                break;
            case Family::Zynq:
                simulator = std::make_unique<ZynqDiscovery>();
                break;
            case Family::Vuzo268:
                simulator = std::make_unique<Vuzo268Discovery>();
                break;
        }
        DiscoverySimulator::Options own = base;
        own.port = plan.port;
        own.group = plan.group;
        // Vuzo268 has an empty group, so it joins nothing even when interfaces are given; a
        // non-empty interface list would otherwise make its simulator demand a private network
        // namespace.
        if (!plan.group.empty()) own.interfaces = options.interfaces;
        // Each family draws its own delays.
        own.seed = base.seed + static_cast<uint32_t>(plan.family);
        // With seed 1, the seeds are 1, 2 and 3 for RV1109, Zynq and Vuzo268. On failure, the
        // simulators already started are stopped too, so nothing is left running and `error` holds
        // the failing simulator's message.
        if (!simulator->Start(devices, own, error)) {
            Stop();
            return false;
        }
        simulators_.push_back(std::move(simulator));
    }
    return true;
}

void DiscoveryService::Stop() {
    for (auto& simulator : simulators_) simulator->Stop();
    simulators_.clear();
}

size_t DiscoveryService::device_count() const {
    size_t count = 0;
    for (const auto& simulator : simulators_) count += simulator->devices().size();
    return count;
}

std::string DiscoveryService::Summary() const {
    std::ostringstream text;
    for (const auto& simulator : simulators_) {
        // stats() copies the counters under the simulator's lock, so one line's numbers belong
        // together while the loop threads keep counting.
        const DiscoveryStats stats = simulator->stats();
        text << FamilyName(simulator->family()) << ": " << simulator->devices().size()
             << " devices on port " << simulator->port() << ", " << stats.requests << " requests, "
             << stats.ignored << " ignored, " << stats.answers << " answer datagrams, "
             << stats.send_errors << " send errors\n";
        for (size_t i = 0; i < simulator->devices().size(); ++i) {
            const DiscoveryDevice& device = simulator->devices()[i];
            text << "  " << FamilyName(device.family) << " "
                 << (device.serial.empty() ? "-" : device.serial) << " " << device.address << ": "
                 << simulator->requests_seen(i) << " requests\n";
        }
    }
    return text.str();
}

}  // namespace kestrine::devsim
