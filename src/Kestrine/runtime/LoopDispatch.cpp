/*
 * Lets any thread run a function on the libevent worker loop that owns a base and wait until it
 * has run. It also lets a task end all the callback dispatches under way on that loop.
 */
#include "Kestrine/runtime/LoopDispatch.h"

#include <future>

#include "Kestrine/runtime/XThread.h"

namespace kestrine {

void RunOnLoop(event_base* base, const std::function<void()>& fn) {
    XThread* current = XThread::Current();
    if (base == nullptr || (current != nullptr && current->base() == base)) {
        fn();
        return;
    }
    XThread* owner = XThread::ForBase(base);
    if (owner == nullptr || !owner->IsRunning()) {
        fn();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // fn and done are captured by reference; this works only because the caller blocks on finished
    // below. If RunInLoop refuses the task, fn runs on this thread instead.
    if (!owner->RunInLoop([&fn, &done] {
            fn();
            done.set_value();
        })) {
        fn();
        return;
    }
    finished.wait();
}

void DispatchGuard::EndAll(DispatchGuard*& head) {
    // Walks from the newest guard back through previous_, marking each one.
    for (DispatchGuard* guard = head; guard != nullptr; guard = guard->previous_) {
        guard->ended_ = true;
    }
    head = nullptr;
}

}  // namespace kestrine
