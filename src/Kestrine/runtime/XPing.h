#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Kestrine/KestrineApi.h"

namespace kestrine::platform {
class IcmpSocket;
}

// One echo reply, handed to the reply callback; valid only during the call.
struct ts_PingReplyMsg {
    const char* ip;   // the replying host, dotted
    uint16_t seq;     // the sequence number of the request answered
    int32_t time;     // milliseconds from just before the request was built to the reply
    int32_t bytes;    // the reply's payload read as zero-terminated text
    int32_t ttl;      // the reply's time-to-live
    int64_t time_us;  // the same span as `time`, in microseconds (monotonic clock)
};

// Sends ICMP echo requests to one host on a thread of its own, one a second, reports every reply
// through reply_callback_ and counts what was sent and answered.
//
// Needs a raw ICMP socket (CAP_NET_RAW) or, failing that, an ICMP datagram socket, which Linux
// offers to the groups in net.ipv4.ping_group_range; without either Init fails.
//
// Threads: Init, Start, Wait, Exit, Close and the statistics belong to the host; the callbacks
// run on the ping thread (the finish callback on the host's when Start finds no Init). Every
// request of every object takes the next SequenceNumber under AllMutex.
class KESTRINE_API XPing {
public:
    XPing();
    // Stops the run and releases the socket, as Close.
    ~XPing();
    XPing(const XPing&) = delete;
    XPing& operator=(const XPing&) = delete;

    // Opens the socket for pings to `ip` (dotted text). A run sends times + 1 requests (a count
    // below 0 sends one); timeout_ms bounds the wait for each reply (at least 100 ms), and a
    // request that took that long is followed by an extra 2-second pause. Waits for an earlier
    // run of this object to end first.
    bool Init(const char* ip, int32_t timeout_ms, int32_t times);
    void set_timeout_ms(int32_t timeout_ms) { timeout_ms_ = timeout_ms; }
    void set_ping_times(int32_t times) { ping_times_ = times; }

    // Starts the run on a new thread; without a successful Init calls the finish callback at
    // once instead. Waits for an earlier run of this object to end first.
    void Start();
    // Joins the run's thread if there is one.
    void Wait();
    // Makes the run stop after its current request; pauses end at once. Never undone: this
    // object does not ping again.
    void Exit();
    // Exit, Wait and release the socket.
    void Close();

    int32_t SendPacketNums() const { return send_count_; }
    int32_t RecvPacketNums() const { return recv_count_; }
    int32_t LossPacketNums() const { return send_count_ - recv_count_; }
    // -1 before the first request, else the lost share in percent, truncated.
    int32_t LossPacketPercent() const;
    int32_t MinTime() const { return min_time_; }
    int32_t MaxTime() const { return max_time_; }
    int32_t AverageTime() const;

    std::function<void(ts_PingReplyMsg*)> reply_callback_;
    std::function<void()> finish_callback_;

    static uint16_t SequenceNumber;
    static std::mutex AllMutex;

private:
    void Run();
    int createSocket();
    static int64_t diffTimeStamp(int64_t earlier);
    // Waits for the reply to `sequence` until start_ms + the reply window; true when it came.
    bool awaitReply(uint16_t identifier, uint16_t sequence, int64_t start_ms, int64_t start_us);
    // Sleeps, but returns at once when Exit is called.
    void pause(int milliseconds);

    // The socket and what stands in for its event object: readiness is polled.
    std::unique_ptr<kestrine::platform::IcmpSocket> sock_;
    bool inited_ = false;
    char ip_[16] = {};
    std::thread thread_;
    // Atomic so that the host may read the statistics while the run writes them.
    std::atomic<int32_t> timeout_ms_{0};
    std::atomic<int32_t> ping_times_{0};
    std::atomic<int32_t> send_count_{0};
    std::atomic<int32_t> recv_count_{0};
    std::atomic<int32_t> min_time_{0};
    std::atomic<int32_t> max_time_{0};
    std::atomic<int32_t> total_time_{0};
    std::atomic<bool> exit_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
};
