/*
 * Collects what an XPing reports. Attach replaces the ping's reply and finish callbacks with
 * lambdas that copy each reply and count finishes under a Waiter. The test thread blocks on
 * WaitReplies or WaitFinished and reads snapshots through the same lock. The recorder must outlive
 * those callbacks, since they capture this.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XPing.h"
#include "support/Waiter.h"

namespace kestrine::test {

// Records what an XPing reports through its two callbacks, for a test thread to wait on.
class PingRecorder {
public:
    struct Reply {
        std::string ip;
        uint16_t seq;
        int32_t time;
        int32_t bytes;
        int32_t ttl;
        int64_t time_us;
    };

    // Installs both callbacks; `on_reply`, when set, runs last in the reply callback.
    void Attach(XPing& ping, std::function<void(const Reply&)> on_reply = nullptr) {
        ping.reply_callback_ = [this, on_reply](ts_PingReplyMsg* msg) {
            // The reply is copied out of the message before the lock is taken, so nothing refers
            // to msg after the callback returns.
            const Reply reply{msg->ip, msg->seq, msg->time, msg->bytes, msg->ttl, msg->time_us};
            waiter_.Update([&] { replies_.push_back(reply); });
            // on_reply runs outside the lock, so it may call the recorder's readers without
            // deadlocking on the non-recursive mutex.
            if (on_reply) on_reply(reply);
        };
        ping.finish_callback_ = [this] {
            waiter_.Update([&] {
                ++finishes_;
                finish_thread_ = std::this_thread::get_id();
            });
        };
    }

    bool WaitFinished(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waiter_.WaitFor([&] { return finishes_ > 0; }, timeout);
    }
    bool WaitReplies(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waiter_.WaitFor([&] { return replies_.size() >= count; }, timeout);
    }
    std::vector<Reply> replies() {
        return waiter_.Read([&] { return replies_; });
    }
    int finishes() {
        return waiter_.Read([&] { return finishes_; });
    }
    std::thread::id finish_thread() {
        return waiter_.Read([&] { return finish_thread_; });
    }

private:
    Waiter waiter_;
    std::vector<Reply> replies_;
    int finishes_ = 0;
    std::thread::id finish_thread_;
};

}  // namespace kestrine::test
