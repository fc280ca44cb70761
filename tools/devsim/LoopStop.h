#pragma once

#include <event2/event.h>

namespace kestrine::devsim {

// Ends an event loop that another thread runs, even one that has not started yet: libevent
// forgets a break requested before its loop starts, but a due timer still fires in it. The base
// must have been made with thread support (evthread_use_pthreads).
inline void StopLoop(event_base* base) {
    static const timeval kNow{0, 0};
    event_base_once(
        base, -1, EV_TIMEOUT,
        [](evutil_socket_t, short, void* arg) {
            event_base_loopbreak(static_cast<event_base*>(arg));
        },
        base, &kNow);
}

}  // namespace kestrine::devsim
