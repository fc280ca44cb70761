#pragma once

#include <functional>

struct event_base;

namespace kestrine {

// Runs fn on the worker loop that owns base and returns once it has run. Runs it directly when
// the caller is that loop's thread, or when no worker loop runs the base (the caller drives it,
// so nothing races the call). Internal: not installed.
void RunOnLoop(event_base* base, const std::function<void()>& fn);

// The guard removes itself from the list before it goes out of scope.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// One dispatch of an event callback under way on the worker's stack. A task that closes or
// deletes itself from inside a callback ends every dispatch of its list, and each dispatch then
// returns without touching the task again.
class DispatchGuard {
public:
    explicit DispatchGuard(DispatchGuard*& head) : head_(head), previous_(head) { head_ = this; }
    ~DispatchGuard() {
        // Once ended, head_ may belong to a deleted task.
        if (!ended_) head_ = previous_;
    }
    DispatchGuard(const DispatchGuard&) = delete;
    DispatchGuard& operator=(const DispatchGuard&) = delete;

    bool ended() const { return ended_; }

    // Marks every dispatch of the list ended and empties it.
    static void EndAll(DispatchGuard*& head);

private:
    DispatchGuard*& head_;
    DispatchGuard* previous_;
    bool ended_ = false;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace kestrine
