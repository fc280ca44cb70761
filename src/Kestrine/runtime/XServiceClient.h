#pragma once

#include <cstdint>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XTask.h"

struct bufferevent;
class XUdp;
namespace kestrine {
class DispatchGuard;
}

// A task that owns one UDP endpoint bound to a local address and port, watched by a bufferevent
// on its worker's loop. Subclasses receive datagrams in ReadCallback, send from WriteCallback()
// (which runs once the socket is first writable) and send with WriteCallback(data, count,
// address, port). After Start the client owns itself: it deletes itself on Close, which a read
// time-out of 4 seconds triggers by itself.
//
// Threads: Close, ActivateWrite and WriteCallback(data, count, address, port) may be called
// from any thread; from another thread they run on the worker's loop and the caller waits. A
// callback may close (and so delete) its own client.
class KESTRINE_API XServiceClient : public XTask {
public:
    XServiceClient();
    ~XServiceClient() override;
    // A copy takes the configuration only: an endpoint and bufferevent of its own come with its
    // own Init, so closing one of the two never frees what the other still uses.
    XServiceClient(const XServiceClient& other);
    XServiceClient& operator=(const XServiceClient& other);

    void set_server_port(int port) { server_port_ = port; }
    int server_port() const { return server_port_; }
    void set_server_ip(const char* ip) { server_ip_ = ip != nullptr ? ip : ""; }
    std::string server_ip() const { return server_ip_; }
    void set_multicast_addr(const char* group) { multicast_addr_ = group != nullptr ? group : ""; }
    void set_broadcast(bool on) { broadcast_ = on; }
    void set_multicast(bool on) { multicast_ = on; }

    // Binds to the address of the default route's adapter (when there is one) and hands the
    // client to the pool. From here on the client owns itself; when the pool has no worker it
    // is deleted at once and false is returned.
    bool Start();

    // Creates the socket and the bufferevent on the worker; on failure the client deletes
    // itself, since nothing else would ever end it.
    bool Init() override;

    virtual void ReadCallback(void* data, int count) = 0;
    virtual void WriteCallback() = 0;

    // Sends one datagram; true when all of it went out.
    bool WriteCallback(const void* data, int count, const std::string& address, uint16_t port);
    // Runs WriteCallback() now.
    void ActivateWrite();
    // Ends the client and deletes it.
    void Close();

    static void readCallback(bufferevent* bev, void* arg);
    static void writeCallback(bufferevent* bev, void* arg);
    static void eventCallback(bufferevent* bev, short what, void* arg);
    void readCallback();
    void eventCallback(short what);

    static constexpr int kReadBufferSize = 1024;
    static constexpr int kReadTimeoutSec = 4;

protected:
    bufferevent* bev_ = nullptr;
    int server_port_ = 0;
    XUdp* udp_ = nullptr;
    bool broadcast_ = false;
    bool multicast_ = false;
    std::string server_ip_;
    std::string multicast_addr_;
    char read_buf_[kReadBufferSize] = {};

private:
    void release();

    kestrine::DispatchGuard* dispatches_ = nullptr;
};
