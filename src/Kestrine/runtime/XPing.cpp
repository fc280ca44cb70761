/*
 * Runs an ICMP echo loop on a thread of its own. Init stores the dotted target and opens an
 * IcmpSocket, Start spawns Run, and Run builds each request with IcmpEcho, sends it and hands the
 * wait to awaitReply. awaitReply passes every received message through IcmpEcho::ParseReply until
 * the matching reply comes or the deadline passes. An accepted reply updates the atomic counters
 * and the min, max and total times that the statistics read, then reaches reply_callback_. Exit
 * sets exit_ under pause_mutex_ and wakes pause_cv_, so both the request loop and any pause end
 * early; Close adds the join and drops the socket.
 */
#include "Kestrine/runtime/XPing.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Kestrine/platform/IcmpSocket.h"
#include "Kestrine/platform/MonotonicClock.h"
#include "Kestrine/runtime/IcmpEcho.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::IcmpEcho;
using kestrine::platform::IcmpSocket;
using kestrine::platform::MonotonicClock;

// Shared by every XPing object, so concurrent runs never reuse a sequence number until the 16-bit
// counter wraps from 65535 to 0.
uint16_t XPing::SequenceNumber = 0;
std::mutex XPing::AllMutex;

namespace {

constexpr int kReplyWaitMs = 100;
constexpr int kTimeoutPauseMs = 2000;
constexpr int kPauseMs = 1000;
constexpr size_t kReceiveSize = 256;

}  // namespace

XPing::XPing() = default;

// Close joins the run first, so the callbacks are cleared only once no thread can still be calling
// them.
XPing::~XPing() {
    Close();
    reply_callback_ = nullptr;
    finish_callback_ = nullptr;
}

bool XPing::Init(const char* ip, int32_t timeout_ms, int32_t times) {
    if (ip == nullptr || ip[0] == '\0') return false;
    // The run reads the target and the socket; neither may change under it.
    Wait();
    std::strncpy(ip_, ip, sizeof(ip_) - 1);
    ip_[sizeof(ip_) - 1] = '\0';

    // Cleared before the old socket goes, so a failed re-Init leaves the object un-inited and
    // Start reports through the finish callback.
    inited_ = false;
    sock_.reset();
    if (createSocket() < 0) return false;
    if (!sock_->PrepareReceive()) {
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "Event select read failed.\n");
        return false;
    }
    timeout_ms_ = timeout_ms;
    ping_times_ = times;
    inited_ = true;
    return true;
}

void XPing::Start() {
    if (!inited_) {
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "Please call Init function init.\n");
        if (finish_callback_) finish_callback_();
        return;
    }
    // A joinable std::thread must not be overwritten.
    Wait();
    thread_ = std::thread(&XPing::Run, this);
}

void XPing::Wait() {
    if (!thread_.joinable()) return;
    // Close from a callback on the ping thread itself: the run ends by itself right after.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void XPing::Exit() {
    {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        exit_ = true;
    }
    // Notified outside the lock; exit_ was set under pause_mutex_, so a pause cannot test its
    // predicate between the store and the wake-up and miss it.
    pause_cv_.notify_all();
}

void XPing::Close() {
    Exit();
    Wait();
    sock_.reset();
    inited_ = false;
}

int32_t XPing::LossPacketPercent() const { return IcmpEcho::LossPercent(send_count_, recv_count_); }

int32_t XPing::AverageTime() const { return IcmpEcho::AverageTime(total_time_, recv_count_); }

int XPing::createSocket() {
    auto sock = std::make_unique<IcmpSocket>();
    if (!sock->Open()) {
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "Create socket failed:%d\n", sock->error());
        return -1;
    }
    if (sock->kind() == IcmpSocket::Kind::kDatagram) {
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__,
                  "raw ICMP socket refused; pinging through an ICMP datagram socket");
    }
    sock_ = std::move(sock);
    return sock_->fd();
}

int64_t XPing::diffTimeStamp(int64_t earlier) { return MonotonicClock::NowMs() - earlier; }

void XPing::pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(pause_mutex_);
    pause_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                       [this] { return exit_.load(); });
}

void XPing::Run() {
    const auto own_identifier = static_cast<uint16_t>(getpid());
    // On a datagram socket the kernel writes its own identifier into the requests.
    const uint16_t identifier = sock_->identifier(own_identifier);

    while (!exit_) {
        in_addr target{};
        const bool valid_target = inet_aton(ip_, &target) != 0;
        // One reading of the monotonic clock: the whole and the fine reply time agree.
        const int64_t start_us = MonotonicClock::NowUs();
        const int64_t start = start_us / 1000;

        uint16_t sequence;
        {
            std::lock_guard<std::mutex> lock(AllMutex);
            sequence = SequenceNumber++;
        }
        uint8_t request[IcmpEcho::kRequestSize];
        IcmpEcho::BuildRequest(own_identifier, sequence, request);

        // The value is tested before it is decremented: with times = 3 the values read are 3, 2, 1
        // and 0, each of which sends, and -1 stops the loop, so 4 requests go out. The sequence
        // number is taken before this check, so the final round still uses one up.
        if (ping_times_.fetch_sub(1) < 0) break;

        ++send_count_;
        if (!valid_target ||
            sock_->SendTo(request, sizeof(request), target) != static_cast<int>(sizeof(request))) {
            XLog::log(XLOG_INFO, __FILE__, __LINE__, "Send icmp message failed.\n");
            pause(kPauseMs);
            continue;
        }

        awaitReply(identifier, sequence, start, start_us);

        // Measured from start after awaitReply returns: with timeout_ms_ = 500 and no reply,
        // awaitReply gives up near 500 ms, and the next request follows after 2000 + 1000 ms of
        // pauses.
        if (diffTimeStamp(start) >= timeout_ms_) {
            pause(kTimeoutPauseMs);
            XLog::log(XLOG_INFO, __FILE__, __LINE__, "Ping %s timeout.\n", ip_);
        }
        pause(kPauseMs);
    }

    // Reached on Exit as well as after the last request, so the finish callback runs on the ping
    // thread once per started run.
    if (finish_callback_) {
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "ping finish.\n");
        finish_callback_();
    }
}

bool XPing::awaitReply(uint16_t identifier, uint16_t sequence, int64_t start_ms, int64_t start_us) {
    // Everything that arrives in the window is read: replies to other processes and late
    // replies to earlier requests must not stand in the way of this one.
    const int64_t deadline = start_ms + std::max<int64_t>(kReplyWaitMs, timeout_ms_);
    uint8_t buffer[kReceiveSize];
    while (!exit_) {
        // The window counts from start_ms, taken before the send, not from entry here: with
        // timeout_ms_ = 50 the window is still 100 ms, and the time spent sending shortens what is
        // left.
        const int64_t left = deadline - MonotonicClock::NowMs();
        if (left <= 0) return false;
        sockaddr_in from{};
        int ttl = -1;
        // Slices, so that Exit does not wait for a long time-out.
        const int received =
            sock_->Receive(buffer, sizeof(buffer),
                           static_cast<int>(std::min<int64_t>(left, kReplyWaitMs)), &from, &ttl);
        if (received <= 0) continue;

        IcmpEcho::Reply reply;
        const IcmpEcho::Verdict verdict =
            IcmpEcho::ParseReply(buffer, static_cast<size_t>(received), sock_->has_ip_header(),
                                 identifier, sequence, &reply);
        if (verdict != IcmpEcho::Verdict::kAccepted) {
            XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "ICMP message of %d bytes dropped: %s",
                      received, IcmpEcho::ToString(verdict));
            continue;
        }

        // Both figures come from the clock reading taken before the request, and time truncates to
        // whole milliseconds, so a reply after 1999 µs reports 1.
        const int64_t time_us = MonotonicClock::NowUs() - start_us;
        const auto time = static_cast<int32_t>(time_us / 1000);
        const int32_t count = ++recv_count_;
        // The first reply seeds both extremes; min_time_ starts at 0 and would otherwise stay the
        // minimum forever.
        if (count == 1 || time > max_time_) max_time_ = time;
        if (count == 1 || time < min_time_) min_time_ = time;
        total_time_ += time;

        if (reply_callback_) {
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
            // Without an IP header in the buffer, the TTL is the value Receive stored through ttl,
            // which stays -1 if nothing set it.
            ts_PingReplyMsg msg{address,
                                reply.sequence,
                                time,
                                reply.bytes,
                                sock_->has_ip_header() ? reply.ttl : ttl,
                                time_us};
            reply_callback_(&msg);
        }
        return true;
    }
    return false;
}
