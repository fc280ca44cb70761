#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "Secret.h"
#include "common/DiscoveryDefaults.h"

namespace kestrine::tool {

// kestrine scan: searches every family from every adapter that has a gateway and prints one
// line per device found.
class ScanCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    std::string family_ = "all";
    double seconds_ = 3.0;
    bool json_ = false;
    std::vector<std::string> interfaces_;
    // The Vuzo268 cameras' login: with it their serial numbers are read from them.
    std::string user_;
    std::string password_;
    Secret password_secret_{&password_, "password", "KESTRINE_PASSWORD"};
    double serial_seconds_ = 5.0;
    std::string rv1109_group_ = defaults::kRV1109Group;
    uint16_t rv1109_port_ = defaults::kRV1109DevicePort;
    uint16_t rv1109_local_port_ = defaults::kRV1109LocalPort;
    std::string zynq_group_ = defaults::kZynqGroup;
    uint16_t zynq_port_ = defaults::kZynqDevicePort;
    uint16_t zynq_local_port_ = defaults::kZynqLocalPort;
    std::string vuzo268_broadcast_ = defaults::kVuzo268Broadcast;
    uint16_t vuzo268_local_port_ = defaults::kVuzo268LocalPort;
};

}  // namespace kestrine::tool
