/*
 * Checks MonotonicClock::NowMs against std::chrono::steady_clock in milliseconds. Readings never
 * decrease over 100000 calls, each reading falls between two steady_clock readings taken around
 * it, and the value moves on within ten seconds of spinning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "Kestrine/platform/MonotonicClock.h"

using kestrine::platform::MonotonicClock;

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(MonotonicClock, NeverGoesBack) {
    int64_t previous = MonotonicClock::NowMs();
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = MonotonicClock::NowMs();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(MonotonicClock, AdvancesWithSteadyClock) {
    // Both read the system's monotonic clock; a reading lies between two steady_clock readings.
    const int64_t before = SteadyMs();
    const int64_t start = MonotonicClock::NowMs();
    EXPECT_GE(start, before);
    EXPECT_LE(start, SteadyMs());

    // The deadline keeps a stalled clock from hanging the test; the check below then fails
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int64_t now = start;
    while (now == start && std::chrono::steady_clock::now() < deadline)
        now = MonotonicClock::NowMs();
    EXPECT_GT(now, start);
}

}  // namespace
