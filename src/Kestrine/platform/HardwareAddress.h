#pragma once

#include <cstdint>

namespace kestrine::platform {

// Hardware addresses of the local adapters, from the link-layer (AF_PACKET) entries of
// getifaddrs.
class HardwareAddress {
public:
    // The address of the Ethernet adapter (ARPHRD_ETHER, non-empty address) with the lowest
    // interface index, its first six bytes read as a big-endian 48-bit number (missing bytes
    // count as zero). 0 when there is no such adapter or the list cannot be read.
    static uint64_t FirstEthernetNode();
};

}  // namespace kestrine::platform
