#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct bufferevent;
struct event_base;
struct evconnlistener;
struct sockaddr;

namespace kestrine::devsim {

// How a simulated device misbehaves.
enum class DeviceFault {
    None,
    RefuseAuth,   // refuses every login or credential
    WrongStatus,  // answers with a failure status (HTTP 500; a failing command on telnet)
    Silence,      // never answers
    CloseEarly,   // closes the connection instead of answering
    Garbage,      // answers with bytes that mean nothing
    Split,        // sends every answer in two pieces, the second a little later
    Flood,        // answers a request with a stream of bytes that answer nothing (bounded)
};

// "none", "refuse-auth", "wrong-status", "silence", "close-early", "garbage", "split", "flood".
bool ParseDeviceFault(const std::string& name, DeviceFault* fault);
const char* DeviceFaultNames();

// A TCP device on an event loop of its own: accepts connections, hands their bytes to the
// protocol and sends its answers, honouring the fault switches that concern the transport.
class DeviceServer {
public:
    virtual ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Listens on address:port (0: the kernel's choice) and starts serving.
    bool Start(const std::string& address, uint16_t port);
    // Stops serving and closes every connection; derived destructors call it first.
    void Stop();
    uint16_t port() const { return port_; }
    DeviceFault fault() const { return fault_; }

    size_t connections() const;
    // Waits until `count` connections were accepted and closed again.
    bool WaitForClosed(size_t count, std::chrono::milliseconds timeout) const;

protected:
    explicit DeviceServer(DeviceFault fault) : fault_(fault) {}

    // On the loop thread: a connection opened, bytes arrived (input holds all not yet taken).
    virtual void OnOpen(uint64_t id) = 0;
    virtual void OnData(uint64_t id, std::string& input) = 0;

    // Sends bytes on a connection (in two pieces under DeviceFault::Split). Loop thread only.
    void Send(uint64_t id, const std::string& bytes);
    // Closes a connection. Loop thread only.
    void Close(uint64_t id);
    // Runs call on the loop after delay; dropped unrun when the server stops first. Loop thread
    // only. Calls that concern a connection check IsOpen first: it may have closed meanwhile.
    void After(std::chrono::milliseconds delay, std::function<void()> call);
    bool IsOpen(uint64_t id) const;
    // A change the test thread may wait for: runs change under the lock and wakes waiters.
    template <typename F>
    void Record(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_all();
    }
    template <typename F>
    bool WaitUntil(F&& done, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;

private:
    struct Connection;
    static void onAccept(evconnlistener* listener, int fd, sockaddr* address, int length,
                         void* arg);
    static void onRead(bufferevent* bev, void* arg);
    static void onEvent(bufferevent* bev, short what, void* arg);
    static void onLater(int fd, short what, void* arg);
    void sendNow(uint64_t id, const std::string& bytes);

    DeviceFault fault_;
    event_base* base_ = nullptr;
    evconnlistener* listener_ = nullptr;
    std::thread loop_;
    uint16_t port_ = 0;
    uint64_t next_id_ = 1;
    std::map<uint64_t, Connection*> open_;  // loop thread only
    size_t accepted_ = 0;                   // under mutex_
    size_t closed_ = 0;                     // under mutex_
};

}  // namespace kestrine::devsim
