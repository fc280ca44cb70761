#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XTask.h"

struct bufferevent;
namespace kestrine {
class DispatchGuard;
}

// A time-out: signed 32-bit seconds and microseconds.
struct Timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

// A task that owns one TCP client connection to a device, driven by a bufferevent on its
// worker's event loop. Protocols derive from it and override the six callbacks, which all run
// on the worker thread.
//
// Threads: the operations that touch the bufferevent (Close, WriteCallback(data, count),
// ActivateWrite, set_timeouts) may be called from any thread. Called from a thread other than
// the worker's while the worker's loop runs, they are handed to that loop and the caller waits
// for them to finish, so they never race the loop. A callback may close or delete its own task;
// the dispatch then stops touching it.
class KESTRINE_API XComTask : public XTask {
public:
    XComTask();
    // Closes the connection if it is still open.
    ~XComTask() override;
    XComTask(const XComTask&) = delete;
    XComTask& operator=(const XComTask&) = delete;

    bool Init() override;

    virtual void ReadCallback(void* data, int count);
    virtual void WriteCallback();
    virtual void ConnectedCallback();
    virtual void TimeoutCallback();
    virtual void ErrorCallback();
    virtual void DisconnectCallback();

    // Creates the socket and the bufferevent on the task's event base.
    bool InitBufferEvent();
    // Starts a non-blocking connection to server_ip_:server_port_; the outcome arrives as an
    // event.
    bool Connect();
    // Queues bytes for sending; the virtual WriteCallback() runs once they have all left.
    bool WriteCallback(const void* data, int count);
    // Runs WriteCallback() now if nothing is waiting to be sent.
    void ActivateWrite();
    // Read and write time-outs; null means none.
    void set_timeouts(const Timeval* read, const Timeval* write);
    // Ends the connection. Does not delete the task and calls no callback; safe to repeat.
    void Close();

    void set_server_ip(const std::string& ip) { server_ip_ = ip; }
    std::string server_ip() const { return server_ip_; }
    void set_server_port(uint16_t port) { server_port_ = port; }
    uint16_t server_port() const { return server_port_; }
    void set_username(const char* username) { username_ = username != nullptr ? username : ""; }
    std::string username() const { return username_; }
    void set_passwd(const char* passwd) { passwd_ = passwd != nullptr ? passwd : ""; }
    std::string passwd() const { return passwd_; }
    void set_sock(int sock) { sock_ = sock; }
    int sock() const { return sock_; }
    bool is_connecting() const { return is_connecting_.load(std::memory_order_acquire); }
    bool is_connected() const { return is_connected_.load(std::memory_order_acquire); }

protected:
    bufferevent* bev_ = nullptr;
    uint16_t server_port_ = 0;
    std::string server_ip_;
    std::string username_;
    std::string passwd_;
    int sock_ = 0;
    char read_buf_[4096] = {};
    std::atomic<bool> is_connecting_{true};
    std::atomic<bool> is_connected_{false};
    std::mutex mutex_;
    // The socket error of the last error event (errno value; 0 when unknown), for the
    // ErrorCallback to say what went wrong. Loop thread only.
    int socket_error_ = 0;

private:
    static void readCallback(bufferevent* bev, void* arg);
    static void writeCallback(bufferevent* bev, void* arg);
    static void eventCallback(bufferevent* bev, short what, void* arg);
    void readCallback();
    void eventCallback(short what);

    // Marks the dispatches under way on the worker's stack, so that a callback that closes or
    // deletes the task stops them.
    void endDispatches();

    bool initBufferEventLocked();
    // Stops watching a socket that is not connecting.
    void quiet();
    void closeOnLoop();
    // Runs fn on the loop thread that owns base_ (directly when that is the calling thread or
    // when no loop runs) and returns when it has run.
    void runOnLoop(const std::function<void()>& fn);

    kestrine::DispatchGuard* dispatches_ = nullptr;
};
