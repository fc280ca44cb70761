#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DiscoverySimulator.h"

namespace kestrine::devsim {

// Vuzo268 cameras: a 32-byte broadcast request naming the requester's port, a 128-byte answer
// record (148 with the addition) beginning FD BA, numbers big-endian.
class Vuzo268Discovery : public DiscoverySimulator {
public:
    static constexpr size_t kRequestSize = 32;
    static constexpr size_t kRecordSize = 128;
    static constexpr size_t kAdditionSize = 20;

    Vuzo268Discovery();

    // Exactly the 32-byte request: AF EC 00 20 2A BA A8, zeros, the port least significant
    // byte first at 12, 01 00 at 14, 01 at 16, zeros. The port is where broadcast answers go.
    static bool ParseRequest(const std::vector<uint8_t>& datagram, uint16_t* answer_port);
    static std::vector<uint8_t> BuildAnswer(const DiscoveryDevice& device);
};

}  // namespace kestrine::devsim
