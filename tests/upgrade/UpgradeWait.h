#pragma once

#include <chrono>
#include <thread>

#include "Kestrine/upgrade/XUpgrade.h"

namespace kestrine::test {

// Polls an upgrade as a host does, until its status leaves UPDATE_PENDING or the time-out ends;
// returns the first status seen other than UPDATE_PENDING (UPDATE_PENDING on time-out).
inline UpdateState WaitForResult(const XUpgrade& upgrade,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const UpdateState status = upgrade.upgrade_status();
        if (status != UPDATE_PENDING || std::chrono::steady_clock::now() >= deadline) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Polls until pred() holds or the time-out ends; returns pred().
template <typename Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrine::test
