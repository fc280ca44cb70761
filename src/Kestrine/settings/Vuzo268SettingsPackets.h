#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrine {

// The 80-byte settings packets that Vuzo268 cameras take by broadcast, and their answers. Pure:
// no socket. Internal: not installed.
class Vuzo268SettingsPackets {
public:
    static constexpr size_t kPacketSize = 80;
    static constexpr uint16_t kPort = 9985;
    static constexpr uint16_t kAltPort = 9983;
    static constexpr uint8_t kAltMarker = 0xA5;

    using Packet = std::array<uint8_t, kPacketSize>;

    // BA EC 04 01, the camera's present MAC, then address, gateway and mask with their octets
    // reversed; byte 22 is A5 for the alternative port.
    static Packet SetIp(const uint8_t cur_mac[6], const uint8_t ip[4], const uint8_t gateway[4],
                        const uint8_t mask[4], bool alternative);
    // BA AC 04 01, the present MAC, the new MAC.
    static Packet SetMac(const uint8_t cur_mac[6], const uint8_t mac[6]);

    enum class Answer { kNone, kIp, kMac };
    // FD CA (IP) or FD AC (MAC) with the status in byte 4 (0 is success). Anything else, a
    // datagram too short to hold the status included, is kNone.
    static Answer ParseAnswer(const uint8_t* data, size_t size, uint8_t* status);
};

}  // namespace kestrine
