/*
 * Builds the fixed-size settings packets as value arrays and classifies the answers by their first
 * two bytes. SetIp and SetMac zero the whole 80-byte packet first, then write a four-byte head and
 * the camera's present MAC at bytes 4 to 9, followed by the new values. Every byte past those
 * written stays zero.
 */
#include "Kestrine/settings/Vuzo268SettingsPackets.h"

#include <algorithm>

namespace kestrine {

namespace {

void putReversed(uint8_t* out, const uint8_t octets[4]) {
    std::reverse_copy(octets, octets + 4, out);
}

}  // namespace

Vuzo268SettingsPackets::Packet Vuzo268SettingsPackets::SetIp(const uint8_t cur_mac[6],
                                                             const uint8_t ip[4],
                                                             const uint8_t gateway[4],
                                                             const uint8_t mask[4],
                                                             bool alternative) {
    Packet packet{};
    const uint8_t head[4] = {0xBA, 0xEC, 0x04, 0x01};
    std::copy(head, head + 4, packet.begin());
    std::copy(cur_mac, cur_mac + 6, packet.begin() + 4);
    putReversed(&packet[10], ip);
    putReversed(&packet[14], gateway);
    putReversed(&packet[18], mask);
    // Without the alternative flag, byte 22 stays zero from the value initialisation.
    if (alternative) packet[22] = kAltMarker;
    return packet;
}

Vuzo268SettingsPackets::Packet Vuzo268SettingsPackets::SetMac(const uint8_t cur_mac[6],
                                                              const uint8_t mac[6]) {
    Packet packet{};
    const uint8_t head[4] = {0xBA, 0xAC, 0x04, 0x01};
    std::copy(head, head + 4, packet.begin());
    std::copy(cur_mac, cur_mac + 6, packet.begin() + 4);
    // The new MAC sits at bytes 10 to 15 in the given order, unlike the reversed addresses of
    // SetIp.
    std::copy(mac, mac + 6, packet.begin() + 10);
    return packet;
}

Vuzo268SettingsPackets::Answer Vuzo268SettingsPackets::ParseAnswer(const uint8_t* data, size_t size,
                                                                   uint8_t* status) {
    // Five bytes are needed to read the status at index 4, so a 4-byte answer is kNone even with a
    // valid head.
    if (data == nullptr || size < 5 || data[0] != 0xFD) return Answer::kNone;
    if (data[1] != 0xCA && data[1] != 0xAC) return Answer::kNone;
    // status may be null when only the kind of answer is wanted.
    if (status != nullptr) *status = data[4];
    return data[1] == 0xCA ? Answer::kIp : Answer::kMac;
}

}  // namespace kestrine
