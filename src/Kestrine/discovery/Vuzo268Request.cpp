#include "Kestrine/discovery/Vuzo268Request.h"

namespace kestrine {

// Fills a zeroed 32-byte request with a fixed head, the port at bytes 12 and 13 and ones at bytes
// 14 and 16.
std::array<uint8_t, Vuzo268Request::kSize> Vuzo268Request::Build(uint16_t local_port) {
    std::array<uint8_t, kSize> request{};
    const uint8_t head[] = {0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8};
    for (size_t i = 0; i < sizeof head; ++i) request[i] = head[i];
    // Port 0x2701 gives byte 12 = 0x01, byte 13 = 0x27.
    request[12] = static_cast<uint8_t>(local_port & 0xFF);
    request[13] = static_cast<uint8_t>(local_port >> 8);
    request[14] = 0x01;
    request[15] = 0x00;
    request[16] = 0x01;
    return request;
}

}  // namespace kestrine
