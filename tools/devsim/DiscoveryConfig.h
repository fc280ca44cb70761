#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DiscoveryDevice.h"

namespace kestrine::devsim {

// The devices one kestrine-devsim process serves, read from a JSON document:
//   {"jitter_ms": 0, "seed": 1, "devices": [{"family": "rv1109", "address": "10.77.1.11",
//    "mac": "02-4B-01-01-00-01", "serial": "RV-SEG1-01", "answer": "unicast", ...}, ...]}
// A device names its family, address and MAC; every other key of DiscoveryDevice is optional
// and takes the family's default. Unknown keys are refused, so that a typo does not pass.
struct DiscoveryConfig {
    std::vector<DiscoveryDevice> devices;
    uint32_t jitter_ms = 0;
    uint32_t seed = 1;
};

bool ParseDiscoveryConfig(const std::string& text, DiscoveryConfig* config, std::string* error);
bool LoadDiscoveryConfig(const std::string& path, DiscoveryConfig* config, std::string* error);

// Many devices with distinct identities at consecutive addresses of a subnet, for load.
struct DeviceGeneration {
    std::string family = "all";  // a family name, or "all" to take them in turn
    std::string subnet;          // "10.77.16.0/20"
    size_t count = 0;
    uint32_t first_host = 10;  // host number of the first device's address
    std::string gateway;       // reported by every device; empty: the subnet's last host
    AnswerMode answer = AnswerMode::Unicast;
    uint32_t spread_ms = 0;  // answer delays spread evenly over this window
};

bool GenerateDevices(const DeviceGeneration& generation, std::vector<DiscoveryDevice>* devices,
                     std::string* error);

// "address/prefix" of every device, each once, in order: what the namespace must hold.
std::vector<std::string> DeviceAddresses(const std::vector<DiscoveryDevice>& devices);

}  // namespace kestrine::devsim
