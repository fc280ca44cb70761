#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DiscoverySimulator.h"

namespace kestrine::devsim {

// Every family's simulator for one list of devices: what one kestrine-devsim process serves. A
// family without devices gets no simulator.
class DiscoveryService {
public:
    struct Options {
        std::string bind_address = "0.0.0.0";
        std::vector<std::string> interfaces;  // where RV1109 and Zynq groups are joined
        uint16_t rv1109_port;                 // the defaults of tools/common
        uint16_t zynq_port;
        uint16_t vuzo268_port;
        std::string rv1109_group;
        std::string zynq_group;
        uint32_t jitter_ms = 0;
        uint32_t seed = 1;
        Options();
    };

    bool Start(const std::vector<DiscoveryDevice>& devices, const Options& options,
               std::string* error);
    void Stop();

    const std::vector<std::unique_ptr<DiscoverySimulator>>& simulators() const {
        return simulators_;
    }
    size_t device_count() const;
    // One line per family and one per device: what was received and sent.
    std::string Summary() const;

private:
    std::vector<std::unique_ptr<DiscoverySimulator>> simulators_;
};

}  // namespace kestrine::devsim
