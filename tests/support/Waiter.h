#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrine::test {

// A condition shared between a worker thread that changes state and a test thread that waits for
// it, always with a time-out.
class Waiter {
public:
    // Changes the shared state under the lock and wakes the waiters.
    void Update(const std::function<void()>& change) {
        // Notified under the lock: a waiter that returns may destroy the Waiter at once.
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        cv_.notify_all();
    }
    // Waits until `done` holds (checked under the lock); returns whether it does.
    bool WaitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, done);
    }
    // Reads the shared state under the lock.
    template <typename F>
    auto Read(F&& read) {
        std::lock_guard<std::mutex> lock(mutex_);
        return read();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace kestrine::test
