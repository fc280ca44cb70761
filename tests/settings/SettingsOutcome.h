#pragma once

#include <string>
#include <vector>

#include "Kestrine/settings/XDeviceInfoModify.h"
#include "support/Waiter.h"

namespace kestrine::test {

// One call of a settings callback, copied while the record was valid.
struct Report {
    int option;
    int type;
    int result;
    std::string serial_num;
    std::string model;
    std::string ip;
};

// What a self-deleting settings task tells the test thread.
struct SettingsOutcome {
    Waiter waiter;
    bool deleted = false;
    std::vector<Report> reports;
    bool ended = false;
    std::string end_reason;  // "" when the task ended without giving up

    // For set_end_cb; the user pointer is the one given to set_cb.
    static void OnEnd(int /*option*/, const char* reason, void* user) {
        auto* outcome = static_cast<SettingsOutcome*>(user);
        outcome->waiter.Update([&] {
            outcome->ended = true;
            outcome->end_reason = reason != nullptr ? reason : "";
        });
    }

    static void OnResult(int option, const char* rsp, void* user) {
        auto* outcome = static_cast<SettingsOutcome*>(user);
        const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
        outcome->waiter.Update([&] {
            outcome->reports.push_back(
                {option, msg->type, msg->result, msg->serial_num, msg->model, msg->ip});
        });
    }
    bool WaitDeleted() {
        return waiter.WaitFor([this] { return deleted; });
    }
    // The end callback comes after the deletion: wait for it before the outcome goes.
    bool WaitEnded() {
        return waiter.WaitFor([this] { return deleted && ended; });
    }
    bool WaitReports(size_t count) {
        return waiter.WaitFor([&] { return reports.size() >= count; });
    }
    std::vector<Report> Reports() {
        return waiter.Read([this] { return reports; });
    }
};

// A task that tells the outcome when it is deleted, and shows its prepared request.
template <typename Task>
class Observed : public Task {
public:
    explicit Observed(SettingsOutcome* outcome) : outcome_(outcome) {}
    ~Observed() override {
        outcome_->waiter.Update([this] { outcome_->deleted = true; });
    }
    std::string request() const {
        return std::string(reinterpret_cast<const char*>(this->send_buf_),
                           static_cast<size_t>(this->send_len_));
    }

private:
    SettingsOutcome* outcome_;
};

}  // namespace kestrine::test
