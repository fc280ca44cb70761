#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// A Vuzo268 camera's settings service: listens for the 80-byte settings broadcasts on the
// standard and the alternative port, takes those that name its own MAC, applies them and answers
// FD CA (IP) or FD AC (MAC) by broadcast to the sender's port. Run it inside a namespace: it
// broadcasts. It records every datagram it received.
class Vuzo268SettingsDevice {
public:
    struct Options {
        DeviceFault fault = DeviceFault::None;  // silence, wrong-status, garbage or flood
        std::string bind_address = "0.0.0.0";
        std::string interface;  // tie the sockets (and the answers) to this interface
        uint16_t port = 9985;
        uint16_t alt_port = 9983;
        uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        uint8_t wrong_status = 3;  // the status under DeviceFault::WrongStatus
        std::string answer_address = "255.255.255.255";
    };

    // Answers to one packet under DeviceFault::Flood, alternating the two kinds.
    static constexpr int kFloodAnswers = 200;

    struct Received {
        std::vector<uint8_t> bytes;
        uint16_t port = 0;  // the port it arrived on
        std::string from;
    };

    // What the camera holds; addresses in dotted order.
    struct Settings {
        uint8_t mac[6] = {};
        uint8_t ip[4] = {};
        uint8_t gateway[4] = {};
        uint8_t mask[4] = {};
        int changes = 0;
    };

    explicit Vuzo268SettingsDevice(const Options& options);
    ~Vuzo268SettingsDevice();
    Vuzo268SettingsDevice(const Vuzo268SettingsDevice&) = delete;
    Vuzo268SettingsDevice& operator=(const Vuzo268SettingsDevice&) = delete;

    bool Start(std::string* error);
    void Stop();

    std::vector<Received> received() const;
    Settings settings() const;
    size_t answers() const;
    bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void take(int sock, uint16_t port);
    int open(uint16_t port, std::string* error) const;

    Options options_;
    DeviceFault fault_;
    int socks_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Received> received_;
    Settings settings_;
    size_t answers_ = 0;
};

}  // namespace kestrine::devsim
