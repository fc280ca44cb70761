#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DiscoverySimulator.h"

namespace kestrine::devsim {

// RV1109 cameras: a JSON request {"Cmd":"Discovery","ReqUUID":...} to the group, a JSON answer
// {"Cmd":"DiscoveryMatch","Content":{...}}.
class RV1109Discovery : public DiscoverySimulator {
public:
    RV1109Discovery();

    // A JSON object (nothing after it) whose "Cmd" is "Discovery" and whose "ReqUUID" is 36
    // lowercase characters in the 8-4-4-4-12 form.
    static bool IsRequest(const std::vector<uint8_t>& datagram);
    // Compact JSON, members in key order, no terminating zero.
    static std::string BuildAnswer(const DiscoveryDevice& device);
};

}  // namespace kestrine::devsim
