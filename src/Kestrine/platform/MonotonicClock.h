#pragma once

#include <cstdint>

namespace kestrine::platform {

// Milliseconds from a monotonic clock: what the library uses wherever it measures elapsed time
// (stopwatches, reply times). Never goes back when the wall clock is set.
class MonotonicClock {
public:
    static int64_t NowMs();
    // The same clock in microseconds, for times finer than a millisecond.
    static int64_t NowUs();
};

}  // namespace kestrine::platform
