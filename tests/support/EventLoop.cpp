/*
 * Owns a libevent base created without internal locks and drives it from the calling thread in
 * short, bounded passes. RunUntil checks a predicate between passes of at most 10 ms until it
 * holds or the deadline passes.
 */
#include "support/EventLoop.h"

#include <event2/event.h>

namespace kestrine::test {

EventLoop::EventLoop() {
    event_config* config = event_config_new();
    event_config_set_flag(config, EVENT_BASE_FLAG_NOLOCK);
    base_ = event_base_new_with_config(config);
    event_config_free(config);
}

EventLoop::~EventLoop() { event_base_free(base_); }

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Short passes keep done() checked often, even when no event fires.
        RunOnce(std::chrono::milliseconds(10));
    }
    return done();
}

void EventLoop::RunOnce(std::chrono::milliseconds timeout) {
    // A one-shot timer bounds the wait of this pass.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    event_base_loopexit(base_, &tv);
    event_base_loop(base_, EVLOOP_ONCE);
}

}  // namespace kestrine::test
