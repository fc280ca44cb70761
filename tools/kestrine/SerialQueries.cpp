/*
 * Runs the Vuzo268 serial-number queries as library tasks on worker threads. Add queues cameras,
 * Pump starts tasks up to kMaxRunning, and Finish keeps pumping and waits on a condition variable
 * until all tasks end or the deadline passes. Results meet in a State object held through a shared
 * pointer by this class and by each running task's Slot. That way callbacks arriving after this
 * object is gone still write into live memory.
 */
#include "SerialQueries.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Kestrine/settings/XVuzo268InfoModify2.h"

namespace kestrine::tool {

// Shared with the tasks' callbacks on the worker threads: each task holds it until it ends.
struct SerialQueries::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by the caller's id; an entry exists from the moment its task is started or refused.
    std::map<size_t, Outcome> outcomes;
    // Counts tasks started and not yet ended; only onEnd and a refused start lower it.
    size_t running = 0;
};

namespace {

// The user pointer of one task.
struct Slot {
    std::shared_ptr<SerialQueries::State> state;
    size_t id;
};

void onAnswer(int /*option*/, const char* rsp, void* user) {
    const auto* slot = static_cast<const Slot*>(user);
    const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
    // strnlen keeps the copy within the field when the camera filled it without a closing zero.
    const std::string serial(msg->serial_num, strnlen(msg->serial_num, sizeof(msg->serial_num)));
    std::lock_guard<std::mutex> lock(slot->state->mutex);
    SerialQueries::Outcome& outcome = slot->state->outcomes[slot->id];
    // Only result 1 with a non-empty serial counts as success; anything else leaves an error that
    // onEnd will not overwrite.
    if (msg->result == 1 && !serial.empty()) {
        outcome.serial = serial;
    } else {
        // The cameras answer a wrong login with a page that is no success.
        outcome.error =
            msg->result == 1 ? "the answer names no serial number" : "refused (check the login)";
    }
}

void onEnd(int /*option*/, const char* reason, void* user) {
    const auto* slot = static_cast<const Slot*>(user);
    {
        std::lock_guard<std::mutex> lock(slot->state->mutex);
        SerialQueries::Outcome& outcome = slot->state->outcomes[slot->id];
        // Keeps what onAnswer recorded; only a task that ended without an answer gets the end
        // reason, or "no answer" when none is given.
        if (outcome.serial.empty() && outcome.error.empty()) {
            outcome.error = reason != nullptr ? reason : "no answer";
        }
        outcome.ended = true;
        --slot->state->running;
        slot->state->changed.notify_all();
    }
    // Deleting the slot drops its share of State, which is freed with its last holder.
    delete slot;
}

void copyField(char* out, size_t size, const std::string& text) {
    // Copies at most size - 1 bytes and never writes the last byte, so the destination must be
    // zeroed beforehand, as `info{}` is, for the closing zero.
    std::strncpy(out, text.c_str(), size - 1);
}

}  // namespace

SerialQueries::SerialQueries(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)), state_(std::make_shared<State>()) {}

SerialQueries::~SerialQueries() = default;

void SerialQueries::Add(size_t id, const std::string& ip, uint16_t port) {
    queued_.push_back({id, ip, port});
}

void SerialQueries::Pump() {
    while (!queued_.empty()) {
        const Queued camera = queued_.front();
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // At the limit the camera stays at the front of the queue for the next call.
            if (state_->running >= kMaxRunning) return;
            ++state_->running;
            // A fresh outcome marks the camera as started, so Finish can tell it apart from
            // cameras still queued.
            state_->outcomes[camera.id] = Outcome{};
        }
        queued_.pop_front();
        ts_NetworkInfo info{};
        copyField(info.cur_ip, sizeof(info.cur_ip), camera.ip);
        copyField(info.username, sizeof(info.username), user_);
        copyField(info.password, sizeof(info.password), password_);
        auto* task = new XVuzo268InfoModify2();
        task->set_server_ip(camera.ip);
        task->set_server_port(camera.port);
        task->set_end_cb(onEnd);
        task->set_modify_info(&info, QUERY_SN_MODEL);
        const std::string refusal = task->refusal();
        if (refusal.empty()) {
            // The slot is the user pointer both callbacks receive, and onEnd deletes it.
            task->set_cb(onAnswer, new Slot{state_, camera.id});
            // From here the task calls back once it ends. (Only a pool without workers would
            // delete it unstarted; the tool always starts one first.)
            task->Start();
            continue;
        }
        delete task;
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A refused request counts as ended at once and frees its place.
        state_->outcomes[camera.id] = Outcome{true, "", refusal};
        --state_->running;
    }
}

std::map<size_t, SerialQueries::Outcome> SerialQueries::Finish(
    std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        Pump();
        std::unique_lock<std::mutex> lock(state_->mutex);
        const auto settled = [this] {
            // Wakes when everything has ended or when a place is free for a queued camera, so the
            // loop can pump again.
            return state_->running == 0 || (!queued_.empty() && state_->running < kMaxRunning);
        };
        if (!state_->changed.wait_until(lock, deadline, settled)) break;
        // Stops early only when nothing runs and nothing waits; otherwise it goes around to start
        // more.
        if (state_->running == 0 && queued_.empty()) break;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Read through abandoned(): true means tasks still hold State and may still call back.
    abandoned_ = state_->running > 0;
    std::map<size_t, Outcome> outcomes = state_->outcomes;
    for (auto& [id, outcome] : outcomes) {
        // Started, but neither answered nor ended by the deadline.
        if (!outcome.ended && outcome.serial.empty() && outcome.error.empty()) {
            outcome.error = "no answer in time";
        }
    }
    // Cameras still queued never got a task.
    for (const Queued& camera : queued_) outcomes[camera.id].error = "not asked in time";
    return outcomes;
}

}  // namespace kestrine::tool
