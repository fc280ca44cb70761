#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrine {

// The 32-byte Vuzo268 discovery request and the device ports it goes to. Internal: not
// installed.
class Vuzo268Request {
public:
    static constexpr size_t kSize = 32;
    // Each request is sent to these ports, in this order.
    static constexpr uint16_t kDevicePorts[] = {9985, 9981, 9983};

    // The request of the endpoint bound to local_port (carried least significant byte first).
    static std::array<uint8_t, kSize> Build(uint16_t local_port);
};

}  // namespace kestrine
