#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace kestrine::tool {

// Reads the serial numbers of Vuzo268 cameras through their CGI interface, which needs their
// login: their search answers carry only a 4-byte code. A few cameras are asked at a time, so
// that a large network costs a bounded number of connections; each conversation is bounded by
// the task's read time-out, and the whole by the caller's deadline.
class SerialQueries {
public:
    // Cameras asked at once.
    static constexpr size_t kMaxRunning = 16;

    struct Outcome {
        bool ended = false;
        std::string serial;  // when the camera told it
        std::string error;   // why not, otherwise
    };

    SerialQueries(std::string user, std::string password);
    ~SerialQueries();
    SerialQueries(const SerialQueries&) = delete;
    SerialQueries& operator=(const SerialQueries&) = delete;

    // Queues a camera under a number of the caller's; it is asked once a place is free.
    void Add(size_t id, const std::string& ip, uint16_t port);
    // Asks queued cameras while fewer than kMaxRunning conversations run. The pool must run.
    void Pump();
    // Pumps until every camera has an outcome or the deadline passes; what has none then says so
    // in its error. Returns the outcomes by number.
    std::map<size_t, Outcome> Finish(std::chrono::steady_clock::time_point deadline);
    // Whether conversations were still running at Finish's deadline: their tasks may still call
    // back, into state they share, until the process ends.
    bool abandoned() const { return abandoned_; }

    struct State;

private:
    struct Queued {
        size_t id;
        std::string ip;
        uint16_t port;
    };

    std::string user_;
    std::string password_;
    std::deque<Queued> queued_;
    std::shared_ptr<State> state_;
    bool abandoned_ = false;
};

}  // namespace kestrine::tool
