#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "Secret.h"

namespace kestrine::tool {

// kestrine upgrade --family F --device IP [--device IP ...] --firmware FILE: upgrades one or
// more devices of a family at once, with a line of progress each: network devices by address,
// HID devices and serial MCUs by their device path. Ctrl-C stops every upgrade still running.
class UpgradeCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

    // The devices of a list file: one IPv4 address per line, optionally followed by ":port"
    // (with `paths`, one device path per line); blank lines and lines starting with '#' are
    // skipped. Appends each device's line number to *lines when given. False with a message on
    // a bad line.
    static bool ReadDeviceList(const std::string& path, std::vector<std::string>* devices,
                               std::string* error, bool paths = false,
                               std::vector<int>* lines = nullptr);

private:
    std::string family_;
    std::vector<std::string> devices_;
    std::string device_list_;
    uint16_t port_ = 0;
    std::string firmware_;
    std::string user_;
    std::string password_;
    Secret password_secret_{&password_, "password", "KESTRINE_PASSWORD"};
    int protocol_version_ = 3;
    std::string zynq_key_;
    Secret zynq_key_secret_{&zynq_key_, "zynq-key", "KESTRINE_ZYNQ_KEY"};
    double pause_scale_ = 1.0;
    int timeout_s_ = 1800;
    bool json_ = false;
};

}  // namespace kestrine::tool
