/*
 * Reads CLOCK_MONOTONIC and converts it to whole milliseconds or microseconds, dropping the
 * fraction; for example, 5 s plus 999999 ns gives 5000 ms.
 */
#include "Kestrine/platform/MonotonicClock.h"

#include <time.h>

namespace kestrine::platform {

int64_t MonotonicClock::NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicClock::NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace kestrine::platform
