#pragma once

#include <chrono>
#include <functional>

struct event_base;
struct event;

namespace kestrine::test {

// An event base driven by the test's own thread, made like a worker's (no internal locking), so
// that tests decide exactly when callbacks run.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    event_base* base() const { return base_; }

    // Runs the loop until `done` holds or the time-out passes; returns `done()`.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Runs one pass of the loop, waiting at most `timeout` for something to happen.
    void RunOnce(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

private:
    event_base* base_ = nullptr;
};

}  // namespace kestrine::test
