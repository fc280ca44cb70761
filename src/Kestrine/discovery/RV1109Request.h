#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrine {

// The RV1109 discovery request: a styled JSON document carrying a fresh time-based (version 1
// style) request identifier. Internal: not installed.
class RV1109Request {
public:
    // The identifier for the system time `filetime` (100 ns intervals since 1601-01-01 UTC) and
    // the 48-bit `node`. `last_time` holds the time (100 ns units since 1970) of the previous
    // identifier: a time not after it is replaced by last_time + 1, so identifiers drawn from one
    // counter never repeat, whichever threads draw them. 36 characters, lowercase, 8-4-4-4-12.
    static std::string RequestId(uint64_t filetime, uint64_t node, std::atomic<int64_t>& last_time);

    // The identifier for now, the first Ethernet adapter's address and the process-wide counter.
    static std::string NewRequestId();

    // The current system time in 100 ns intervals since 1601-01-01 UTC.
    static uint64_t FileTimeNow();

    // The request text: {"Cmd": "Discovery", "Content": "{}", "ReqUUID": id}, members in key
    // order, indented by three spaces, ending in a line feed.
    static std::string RequestText(const std::string& request_id);

private:
    static std::atomic<int64_t> last_uuid_time_;
};

}  // namespace kestrine
