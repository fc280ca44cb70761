/*
 * Wraps an XUdp endpoint in a libevent bufferevent on the worker's loop. Start picks the local
 * address and queues the client on the thread pool. Init then runs on the worker, binds the socket
 * and installs the static trampolines, which forward to the member callbacks and so to the
 * subclass. Every operation that touches bev_ or udp_ goes through RunOnLoop, and release is the
 * one place where both are freed. Close releases them, ends the dispatch guards and deletes the
 * object, so no caller may use it afterwards.
 */
#include "Kestrine/runtime/XServiceClient.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include <cstring>
#include <iostream>

#include "Kestrine/runtime/LoopDispatch.h"
#include "Kestrine/runtime/NetCardInfo.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/runtime/XUdp.h"

using kestrine::DispatchGuard;
using kestrine::RunOnLoop;

XServiceClient::XServiceClient() : udp_(new XUdp) {}

XServiceClient::~XServiceClient() {
    // A bufferevent left behind would call back into freed memory.
    if (bev_ != nullptr || udp_ != nullptr) RunOnLoop(base_, [this] { release(); });
    DispatchGuard::EndAll(dispatches_);
}

XServiceClient::XServiceClient(const XServiceClient& other)
    : XTask(other),
      server_port_(other.server_port_),
      udp_(new XUdp),
      broadcast_(other.broadcast_),
      multicast_(other.multicast_),
      server_ip_(other.server_ip_),
      multicast_addr_(other.multicast_addr_) {}

// Copies the configuration only; the target keeps its own udp_ and bev_.
XServiceClient& XServiceClient::operator=(const XServiceClient& other) {
    if (this == &other) return *this;
    XTask::operator=(other);
    server_port_ = other.server_port_;
    broadcast_ = other.broadcast_;
    multicast_ = other.multicast_;
    server_ip_ = other.server_ip_;
    multicast_addr_ = other.multicast_addr_;
    return *this;
}

bool XServiceClient::Start() {
    std::string ip;
    // Replaced only when the lookup reports 1 with a non-empty address; otherwise the address set
    // earlier stays.
    if (NetCardInfo::GetCurrentUsingIp(ip) == 1 && !ip.empty()) server_ip_ = ip;
    if (XThreadPool::Get()->thread_count() < 1) {
        // No worker would ever run or end the client: it would leak, silently.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "UDP client not started: no worker.");
        delete this;
        return false;
    }
    // A failed wake-up leaves the client queued; the worker's next wake-up starts it.
    XThreadPool::Get()->Dispatch(this);
    return true;
}

bool XServiceClient::Init() {
    if (udp_ == nullptr) udp_ = new XUdp;
    if (udp_->sock() >= 0) udp_->Close();
    // server_port_ is an int, so 0, negative values and values above 65535 all count as
    // unconfigured before the cast to uint16_t.
    const bool configured = !server_ip_.empty() && server_port_ > 0 && server_port_ <= 0xFFFF;
    if (configured) {
        udp_->Bind(server_ip_, static_cast<uint16_t>(server_port_), broadcast_);
        if (multicast_) udp_->JoinMulticastGroup(server_ip_, multicast_addr_);
    }
    // Created only when Bind left a valid socket; a failed bind leaves bev_ null and takes the
    // failure path.
    if (udp_->sock() >= 0) bev_ = bufferevent_socket_new(base_, udp_->sock(), 0);
    if (!configured || bev_ == nullptr) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "UDP client cannot start on %s:%d.",
                  server_ip_.c_str(), server_port_);
        Close();
        return false;
    }
    // Only reads time out: after 4 silent seconds eventCallback sees a reading time-out and closes
    // the client. Writes have no time-out.
    const timeval read_timeout{kReadTimeoutSec, 0};
    bufferevent_set_timeouts(bev_, &read_timeout, nullptr);
    bufferevent_setcb(bev_, &XServiceClient::readCallback, &XServiceClient::writeCallback,
                      &XServiceClient::eventCallback, this);
    bufferevent_enable(bev_, EV_READ | EV_WRITE);
    return true;
}

bool XServiceClient::WriteCallback(const void* data, int count, const std::string& address,
                                   uint16_t port) {
    if (data == nullptr || count < 1) return false;
    int sent = -1;
    RunOnLoop(base_, [&] {
        if (udp_ != nullptr)
            sent = udp_->SendTo(static_cast<const char*>(data), count, address, port);
    });
    // sent starts at -1, so both an already released client and a short send report false.
    return sent == count;
}

void XServiceClient::ActivateWrite() {
    RunOnLoop(base_, [this] {
        if (bev_ != nullptr) bufferevent_trigger(bev_, EV_WRITE, 0);
    });
}

void XServiceClient::Close() {
    RunOnLoop(base_, [this] {
        release();
        DispatchGuard::EndAll(dispatches_);
    });
    // Runs only after RunOnLoop has returned, so release has finished on the loop before the
    // memory is freed.
    delete this;
}

void XServiceClient::release() {
    if (bev_ != nullptr) {
        // Safe inside its own callback: libevent holds a reference until the callback returns.
        bufferevent_free(bev_);
        bev_ = nullptr;
    }
    if (udp_ != nullptr) {
        udp_->Close();
        delete udp_;
        udp_ = nullptr;
    }
}

void XServiceClient::readCallback(bufferevent* /*bev*/, void* arg) {
    if (arg != nullptr) static_cast<XServiceClient*>(arg)->readCallback();
}

void XServiceClient::writeCallback(bufferevent* /*bev*/, void* arg) {
    if (arg != nullptr) static_cast<XServiceClient*>(arg)->WriteCallback();
}

void XServiceClient::eventCallback(bufferevent* /*bev*/, short what, void* arg) {
    if (arg != nullptr) static_cast<XServiceClient*>(arg)->eventCallback(what);
}

void XServiceClient::readCallback() {
    DispatchGuard guard(dispatches_);
    if (bev_ == nullptr) return;
    // Zeroed first so that a short datagram leaves no bytes of the previous one behind it.
    std::memset(read_buf_, 0, sizeof(read_buf_));
    const size_t count = bufferevent_read(bev_, read_buf_, sizeof(read_buf_));
    // Each read event holds one datagram: the cut-off tail of a long one must not run into the
    // next.
    evbuffer* input = bufferevent_get_input(bev_);
    // With the 1024-byte buffer, a 1500-byte datagram delivers its first 1024 bytes, and the other
    // 476 are dropped here.
    evbuffer_drain(input, evbuffer_get_length(input));
    if (count > 0) ReadCallback(read_buf_, static_cast<int>(count));
}

void XServiceClient::eventCallback(short what) {
    DispatchGuard guard(dispatches_);
    // Other events, such as errors or end of file, are ignored here and leave the client open.
    if ((what & BEV_EVENT_TIMEOUT) != 0 && (what & (BEV_EVENT_READING | BEV_EVENT_WRITING)) != 0) {
        std::cout << "BEV_EVENT_TIMEOUT" << std::endl;
        Close();
    }
}
