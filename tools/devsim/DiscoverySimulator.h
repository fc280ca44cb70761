#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryDevice.h"

struct event;
struct event_base;

namespace kestrine::devsim {

// What a simulator has seen and done so far.
struct DiscoveryStats {
    uint64_t requests = 0;     // valid requests
    uint64_t ignored = 0;      // datagrams that were no valid request
    uint64_t answers = 0;      // answer datagrams sent
    uint64_t send_errors = 0;  // answer datagrams the kernel refused
};

// The devices of one family listening on one UDP port, on an event loop of their own. A valid
// request reaches every device, except one sent to a device's own address, which reaches that
// device only; each device then answers from its own address after its delay.
class DiscoverySimulator {
public:
    struct Options {
        std::string bind_address = "0.0.0.0";
        uint16_t port = 0;                    // 0: the kernel's choice
        std::string group;                    // joined on `interfaces`; multicast answers go here
        std::vector<std::string> interfaces;  // where to join the group
        uint32_t jitter_ms = 0;               // a random extra delay per answer, up to this
        uint32_t seed = 1;
    };

    virtual ~DiscoverySimulator();
    DiscoverySimulator(const DiscoverySimulator&) = delete;
    DiscoverySimulator& operator=(const DiscoverySimulator&) = delete;

    // Takes the devices of this family from `devices` (others are skipped) and starts serving.
    bool Start(const std::vector<DiscoveryDevice>& devices, const Options& options,
               std::string* error);
    void Stop();

    Family family() const { return family_; }
    uint16_t port() const { return port_; }
    const std::vector<DiscoveryDevice>& devices() const { return devices_; }

    DiscoveryStats stats() const;
    // Valid requests that reached the device at `index` of devices().
    uint64_t requests_seen(size_t index) const;
    bool WaitForRequests(uint64_t count, std::chrono::milliseconds timeout) const;
    bool WaitForAnswers(uint64_t count, std::chrono::milliseconds timeout) const;

protected:
    // Checks a datagram as the device would. A valid request may name the port for broadcast
    // answers; otherwise they go to the request's source port.
    using RequestCheck = bool (*)(const std::vector<uint8_t>& request, uint16_t* answer_port);
    using AnswerBuilder = std::vector<uint8_t> (*)(const DiscoveryDevice& device);

    // Plain functions rather than virtual ones: the loop thread calls them, and may still do so
    // while a derived object is being destroyed.
    DiscoverySimulator(Family family, RequestCheck check, AnswerBuilder build)
        : family_(family), check_(check), build_(build) {}

private:
    struct Pending {
        DiscoverySimulator* owner = nullptr;
        size_t device = 0;
        sockaddr_in destination{};
        int ifindex = 0;
        event* timer = nullptr;
        std::list<std::unique_ptr<Pending>>::iterator self;
    };

    static void onReadable(int fd, short what, void* arg);
    static void onTimer(int fd, short what, void* arg);
    void receive();
    void answer(size_t device, const sockaddr_in& destination, int ifindex);
    void finish(Pending* pending);
    void release();

    const Family family_;
    const RequestCheck check_;
    const AnswerBuilder build_;
    std::vector<DiscoveryDevice> devices_;
    std::vector<in_addr> addresses_;
    Options options_;
    int fd_ = -1;
    uint16_t port_ = 0;
    event_base* base_ = nullptr;
    event* read_event_ = nullptr;
    std::thread loop_;
    std::mt19937 random_;
    std::list<std::unique_ptr<Pending>> pending_;  // loop thread only
    int errors_reported_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DiscoveryStats stats_;
    std::vector<uint64_t> seen_;
};

// True when this thread provably runs in a network namespace other than the machine's own:
// group joins, broadcast and multicast happen only there.
bool InPrivateNetworkNamespace();

}  // namespace kestrine::devsim
