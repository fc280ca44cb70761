#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// How a simulated Vuzo268 upgrade service misbehaves.
enum class Vuzo268UpgradeFault {
    None,
    Login1,             // refuses the login with code 1
    Login2,             // ... code 2
    Login3,             // ... code 3
    LoginError,         // answers the login with FF FF FF FF
    VersionFail,        // answers the version request with a negative status
    TypeMismatch,       // answers the first update request with code 8
    ErrorCode,          // answers the first update request with Options::error_code
    RebootFail,         // answers the reboot request with status FF FF FF FF
    Silence,            // takes every request and never answers
    CloseMidTransfer,   // closes once half of the first packet has come
    CloseBeforeReboot,  // closes on the reboot request instead of answering it
    SilentAfterData,    // takes every packet's data but never answers it
    Garbage,            // answers every request with bytes that hold no frame
    Split,              // sends every answer in two pieces, the second a little later
    Chatter,            // sends a frame of an unknown command ahead of every answer
    OutOfStep,          // answers the login with the reboot answer, then closes as it restarts
};

// "none", "login-1", "login-2", "login-3", "login-error", "version-fail", "type-mismatch",
// "error-code", "reboot-fail", "silence", "close-mid-transfer", "close-before-reboot",
// "silent-after-data", "garbage", "split", "chatter", "out-of-step".
bool ParseVuzo268UpgradeFault(const std::string& name, Vuzo268UpgradeFault* fault);
const char* Vuzo268UpgradeFaultNames();

// A Vuzo268 device's upgrade service: "INF\0"-framed requests over TCP. It checks the login,
// reports its version, and for each update request answers (0, 1), takes exactly the announced
// number of raw bytes and answers (0, 2) — or (0, 3) if so configured — then answers the reboot
// request with status 0 and closes a little later, as the device restarts. A frame without the
// magic or with an oversize payload ends the connection. It records every request, every packet
// and every firmware byte it took.
class Vuzo268UpgradeDevice : public DeviceServer {
public:
    struct Options {
        Vuzo268UpgradeFault fault = Vuzo268UpgradeFault::None;
        std::string username = "admin";
        std::string password = "admin";
        std::string version = "V2.6.8 build 240118";
        // The result code under Vuzo268UpgradeFault::ErrorCode (-1 is FF FF FF FF).
        int32_t error_code = 1;
        // The state that says a packet was taken: 2 or 3.
        uint32_t taken_state = 2;
        // Closes the connection after the reboot answer, as the device restarts.
        bool close_after_reboot = true;
    };

    struct Request {
        uint32_t command = 0;
        std::vector<uint8_t> payload;
    };

    explicit Vuzo268UpgradeDevice(const Options& options);
    ~Vuzo268UpgradeDevice() override;

    std::vector<Request> requests() const;
    // The packets taken whole, in order.
    std::vector<std::vector<uint8_t>> packets() const;
    // Every firmware byte taken, a partial packet included.
    std::vector<uint8_t> received() const;
    int reboots() const;
    // Frames refused for a missing magic or an oversize payload.
    int bad_frames() const;

    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout) const;

protected:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

private:
    struct Session {
        bool logged_in = false;
        uint32_t announced = 0;  // size of the packet under way
        uint32_t remaining = 0;  // its bytes still to come
        std::vector<uint8_t> packet;
        int update_requests = 0;
    };

    // False when the connection was closed.
    bool handle(uint64_t id, Session& session, uint32_t command, const std::string& payload);
    // False when the connection was closed.
    bool takeData(uint64_t id, Session& session, std::string& input);
    void answer(uint64_t id, uint32_t command, const std::string& payload);

    Options options_;
    std::map<uint64_t, Session> sessions_;  // loop thread only
    // Under mutex_:
    std::vector<Request> requests_;
    std::vector<std::vector<uint8_t>> packets_;
    std::vector<uint8_t> received_;
    int reboots_ = 0;
    int bad_frames_ = 0;
};

}  // namespace kestrine::devsim
