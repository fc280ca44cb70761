#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct event_base;
struct evconnlistener;
struct sockaddr;

namespace kestrine::devsim {

// A TCP peer that sends back every byte it receives, on an event loop of its own. It records how
// many bytes it echoed.
class EchoServer {
public:
    EchoServer() = default;
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    // Listens on address:port (port 0: the kernel's choice) and starts serving.
    bool Start(const std::string& address, uint16_t port);
    void Stop();
    uint16_t port() const { return port_; }
    uint64_t echoed() const { return echoed_.load(); }

private:
    static void onAccept(evconnlistener* listener, int fd, sockaddr* address, int length,
                         void* arg);

    event_base* base_ = nullptr;
    evconnlistener* listener_ = nullptr;
    std::thread loop_;
    uint16_t port_ = 0;
    std::atomic<uint64_t> echoed_{0};
};

}  // namespace kestrine::devsim
