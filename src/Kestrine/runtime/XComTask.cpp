/*
 * Connects a TCP socket to server_ip_:server_port_ through a libevent bufferevent on base_ and
 * turns the bufferevent's callbacks into virtual hooks for subclasses. Init creates the
 * bufferevent and then connects. bev_ is created and freed under mutex_, and calls made from other
 * threads go through runOnLoop, so the work happens on the loop thread. Each callback dispatch
 * registers a DispatchGuard, so a hook that closes or deletes the task stops the dispatch before
 * it touches members again.
 */
#include "Kestrine/runtime/XComTask.h"

#include <arpa/inet.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "Kestrine/runtime/LoopDispatch.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::DispatchGuard;

namespace {

void printLine(const char* text) { std::cout << text << std::endl; }

}  // namespace

XComTask::XComTask() = default;

XComTask::~XComTask() {
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open = bev_ != nullptr;
    }
    // A bufferevent left behind would call back into freed memory.
    if (open) runOnLoop([this] { closeOnLoop(); });
    // Marks any dispatch still on the stack as ended, so it returns without touching this object.
    endDispatches();
}

bool XComTask::Init() {
    if (!InitBufferEvent()) {
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "Init bufferevent failed.");
        return false;
    }
    // Without a target the bufferevent is kept but silenced, and Init reports failure.
    if (server_port_ == 0 || server_ip_.empty()) {
        quiet();
        return false;
    }
    return Connect();
}

void XComTask::quiet() {
    // Linux reports an unconnected socket as hung up at once; a bufferevent that is not going to
    // connect must not wake its task with that.
    std::lock_guard<std::mutex> lock(mutex_);
    if (bev_ != nullptr) bufferevent_disable(bev_, EV_READ | EV_WRITE);
}

void XComTask::ReadCallback(void* /*data*/, int /*count*/) {}
void XComTask::WriteCallback() {}
void XComTask::ConnectedCallback() {}
void XComTask::TimeoutCallback() {}
void XComTask::ErrorCallback() {}
void XComTask::DisconnectCallback() {}

bool XComTask::InitBufferEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initBufferEventLocked();
}

// The caller holds mutex_.
bool XComTask::initBufferEventLocked() {
    if (bev_ != nullptr) {
        // A new connection replaces the old one rather than leaking it.
        bufferevent_free(bev_);
        bev_ = nullptr;
    }
    // Descriptor 0 is a valid socket on a host started without standard input.
    sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "open socket error.");
        return false;
    }
    // BEV_OPT_CLOSE_ON_FREE makes bufferevent_free close sock_; on failure the socket is closed by
    // hand below.
    bev_ = bufferevent_socket_new(base_, sock_, BEV_OPT_CLOSE_ON_FREE);
    if (bev_ == nullptr) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "bufferevent_socket_new failed!");
        close(sock_);
        sock_ = -1;
        return false;
    }
    // this is passed as the argument, and the static trampolines cast it back.
    bufferevent_setcb(bev_, &XComTask::readCallback, &XComTask::writeCallback,
                      &XComTask::eventCallback, this);
    bufferevent_enable(bev_, EV_READ | EV_WRITE);
    return true;
}

bool XComTask::Connect() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port_);
    // Returns 1 only for valid IPv4 dotted text.
    if (evutil_inet_pton(AF_INET, server_ip_.c_str(), &address.sin_addr) != 1) {
        // Connecting to the zero address would reach this host instead of the device.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "invalid server address \"%s\".",
                  server_ip_.c_str());
        quiet();
        return false;
    }
    // InitBufferEvent takes mutex_ itself, so it must run before the lock below; std::mutex is not
    // recursive.
    if (bev_ == nullptr) {
        InitBufferEvent();
        if (bev_ == nullptr) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Both flags are cleared first. is_connecting_ is set only once the connect has started, and
    // is_connected_ only when eventCallback sees BEV_EVENT_CONNECTED.
    is_connecting_.store(false, std::memory_order_release);
    is_connected_.store(false, std::memory_order_release);
    evutil_make_socket_nonblocking(sock_);
    bufferevent_enable(bev_, EV_READ | EV_WRITE);
    const int result =
        bufferevent_socket_connect(bev_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (result < 0) {
        // A failed connect is disabled as quiet does, so the hang-up report does not wake the
        // task.
        bufferevent_disable(bev_, EV_READ | EV_WRITE);
        return false;
    }
    is_connecting_.store(true, std::memory_order_release);
    return true;
}

bool XComTask::WriteCallback(const void* data, int count) {
    if (data == nullptr || count < 1) return false;
    bool written = false;
    // runOnLoop waits for the lambda, so capturing data and written by reference holds.
    runOnLoop([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bev_ != nullptr)
            written = bufferevent_write(bev_, data, static_cast<size_t>(count)) == 0;
    });
    return written;
}

void XComTask::ActivateWrite() {
    runOnLoop([this] {
        if (bev_ != nullptr) bufferevent_trigger(bev_, EV_WRITE, 0);
    });
}

void XComTask::set_timeouts(const Timeval* read, const Timeval* write) {
    runOnLoop([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bev_ == nullptr) return;
        timeval read_tv{};
        timeval write_tv{};
        if (read != nullptr) read_tv = {read->tv_sec, read->tv_usec};
        if (write != nullptr) write_tv = {write->tv_sec, write->tv_usec};
        // A null pointer passes null to libevent, which leaves that direction without a timeout.
        bufferevent_set_timeouts(bev_, read != nullptr ? &read_tv : nullptr,
                                 write != nullptr ? &write_tv : nullptr);
    });
}

void XComTask::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With no bufferevent only the flags are reset, without a trip to the loop.
        if (bev_ == nullptr) {
            is_connecting_.store(false, std::memory_order_release);
            is_connected_.store(false, std::memory_order_release);
            return;
        }
    }
    runOnLoop([this] { closeOnLoop(); });
}

void XComTask::closeOnLoop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        is_connecting_.store(false, std::memory_order_release);
        is_connected_.store(false, std::memory_order_release);
        if (bev_ != nullptr) {
            // Freeing from inside one of its own callbacks is safe: libevent holds a reference
            // until the callback returns.
            bufferevent_free(bev_);
            bev_ = nullptr;
        }
    }
    // Runs after mutex_ is released, ending the dispatches of any callback that called Close.
    endDispatches();
}

void XComTask::endDispatches() { DispatchGuard::EndAll(dispatches_); }

void XComTask::runOnLoop(const std::function<void()>& fn) { kestrine::RunOnLoop(base_, fn); }

void XComTask::readCallback(bufferevent* /*bev*/, void* arg) {
    if (arg == nullptr) return;
    static_cast<XComTask*>(arg)->readCallback();
}

void XComTask::writeCallback(bufferevent* /*bev*/, void* arg) {
    if (arg == nullptr) return;
    // Calls the hook WriteCallback, the overload without arguments.
    static_cast<XComTask*>(arg)->WriteCallback();
}

void XComTask::eventCallback(bufferevent* /*bev*/, short what, void* arg) {
    if (arg == nullptr) return;
    static_cast<XComTask*>(arg)->eventCallback(what);
}

void XComTask::readCallback() {
    DispatchGuard guard(dispatches_);
    // Zeroed before each read, so bytes past count are always zero for the hook.
    std::memset(read_buf_, 0, sizeof(read_buf_));
    // Drains the input until bufferevent_read returns 0 or Close has freed bev_.
    while (bev_ != nullptr) {
        const size_t count = bufferevent_read(bev_, read_buf_, sizeof(read_buf_));
        if (count == 0) break;
        ReadCallback(read_buf_, static_cast<int>(count));
        // The hook may have closed or deleted the task, so nothing more is touched.
        if (guard.ended()) return;
        std::memset(read_buf_, 0, sizeof(read_buf_));
    }
}

void XComTask::eventCallback(short what) {
    DispatchGuard guard(dispatches_);
    // A timeout is reported only when it names the reading or writing side.
    if ((what & BEV_EVENT_TIMEOUT) != 0 && (what & (BEV_EVENT_READING | BEV_EVENT_WRITING)) != 0) {
        printLine("BEV_EVENT_TIMEOUT");
        TimeoutCallback();
        if (guard.ended()) return;
    }
    if ((what & BEV_EVENT_ERROR) != 0) {
        // Before anything else can overwrite it.
        socket_error_ = EVUTIL_SOCKET_ERROR();
        printLine("BEV_EVENT_ERROR");
        ErrorCallback();
        if (guard.ended()) return;
    }
    if ((what & BEV_EVENT_EOF) != 0) {
        printLine("BEV_EVENT_EOF");
        DisconnectCallback();
        if (guard.ended()) return;
    }
    if ((what & BEV_EVENT_CONNECTED) != 0) {
        printLine("BEV_EVENT_CONNECTED");
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "connnect server %s:%u success!",
                  server_ip_.c_str(), static_cast<unsigned>(server_port_));
        // CONNECTED is handled last, after the error and EOF hooks have had their chance to end
        // the dispatch.
        is_connecting_.store(false, std::memory_order_release);
        is_connected_.store(true, std::memory_order_release);
        ConnectedCallback();
    }
}
