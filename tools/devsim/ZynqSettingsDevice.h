#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// A Zynq keyboard's settings service: 95-framed requests over TCP, the challenge-response
// authentication, the settings and queries of 95 28, and reboot, save and the operating modes
// of 95 59. Every answer is 95, the command, the sub-command, the status and four zero bytes,
// then the device data of a query. It records every request it took.
class ZynqSettingsDevice : public DeviceServer {
public:
    struct Options {
        DeviceFault fault = DeviceFault::None;
        std::string key = "Qm7rTa2XpLw9Vd4K";
        size_t challenge_size = 16;  // 8 or 16
        bool require_auth = false;   // answer nothing before a successful authentication
        uint8_t wrong_status = 3;    // the status under DeviceFault::WrongStatus
        std::string info = "KB-100 v1.2";
        std::string state = "ok";
        std::string log = "booted";
        // How long the device thinks before it answers a query (its serving thread waits).
        std::chrono::milliseconds answer_delay{0};
    };

    // What the device holds after the changes it accepted.
    struct Settings {
        std::vector<uint8_t> network;  // mode, then five addresses (21 bytes)
        std::vector<uint8_t> mac;
        std::string serial;
        std::vector<uint8_t> name;
        std::string model;
        uint32_t product_id = 0;
        int mode = -1;  // 0 normal, 1 aging, 2 test
        int saves = 0;
        int reboots = 0;
    };

    explicit ZynqSettingsDevice(const Options& options);
    ~ZynqSettingsDevice() override;

    std::vector<std::vector<uint8_t>> requests() const;
    Settings settings() const;
    int authentications() const;  // accepted challenge answers
    int refusals() const;         // refused challenge answers
    // Under DeviceFault::Flood: pieces of this size, up to this many bytes per connection.
    static constexpr size_t kFloodPiece = 16 * 1024;
    static constexpr size_t kFloodLimit = 64 * 1024 * 1024;
    // Waits until `count` requests were taken.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

    // The challenge answer the device expects: hexadecimal AES-128-CBC of the zero-padded
    // challenge under key and IV `key`.
    static std::string ExpectedAnswer(const std::string& key, const std::string& challenge);

protected:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

private:
    // The length of the complete request at the start of input; 0 when more is needed, -1 when
    // it is no request.
    static long requestLength(const std::string& input);
    // False when the connection was closed.
    bool handle(uint64_t id, const std::string& request);
    std::string answer(uint8_t command, uint8_t sub, uint8_t status,
                       const std::string& data = std::string()) const;
    // DeviceFault::Flood: sends the next piece of noise for the request command/sub, and
    // schedules the one after while the connection is open and the bound not reached.
    void flood(uint64_t id, uint8_t command, uint8_t sub, size_t sent);

    Options options_;
    std::map<uint64_t, std::string> challenges_;  // loop thread only
    std::map<uint64_t, bool> authenticated_;      // loop thread only
    uint32_t challenge_seed_ = 0x5A17C0DEu;       // loop thread only
    uint32_t noise_seed_ = 0x0DDBA11u;            // loop thread only
    // Under mutex_:
    std::vector<std::vector<uint8_t>> requests_;
    Settings settings_;
    int authentications_ = 0;
    int refusals_ = 0;
};

}  // namespace kestrine::devsim
