/*
 * Checks the byte layout of the Vuzo268 settings packets. SetIp and SetMac must produce 80-byte
 * packets whose leading bytes match a literal head and whose remaining bytes are zero. ParseAnswer
 * must classify a reply as an IP or MAC answer and give its status byte, or return kNone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kestrine/settings/Vuzo268SettingsPackets.h"

using Packets = kestrine::Vuzo268SettingsPackets;
using Bytes = std::vector<uint8_t>;

namespace {

// These six bytes appear in every request right after the four leading bytes.
const uint8_t kCamera[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(Vuzo268SettingsPacketsTest, SetIpCarriesReversedOctetsAndTheMarker) {
    const uint8_t ip[4] = {10, 0, 0, 5};
    const uint8_t gateway[4] = {10, 0, 0, 1};
    const uint8_t mask[4] = {255, 255, 255, 0};
    // Only the last byte of the head depends on alternative: 0xA5 when it is true, 0x00 otherwise.
    for (const bool alternative : {false, true}) {
        SCOPED_TRACE(alternative);
        Bytes want(80, 0);
        const Bytes head = {0xBA,
                            0xEC,
                            0x04,
                            0x01,
                            0x00,
                            0x11,
                            0x22,
                            0x33,
                            0x44,
                            0x55,
                            0x05,
                            0x00,
                            0x00,
                            0x0A,
                            0x01,
                            0x00,
                            0x00,
                            0x0A,
                            0x00,
                            0xFF,
                            0xFF,
                            0xFF,
                            static_cast<uint8_t>(alternative ? 0xA5 : 0x00)};
        // The head overwrites the start of the zeroed 80-byte expectation, so every byte after it
        // must be zero in the packet.
        std::copy(head.begin(), head.end(), want.begin());
        const Packets::Packet packet = Packets::SetIp(kCamera, ip, gateway, mask, alternative);
        EXPECT_EQ(Bytes(packet.begin(), packet.end()), want);
    }
}

TEST(Vuzo268SettingsPacketsTest, SetMacCarriesBothAddresses) {
    const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    Bytes want(80, 0);
    // The new MAC follows the camera address in its given order, not reversed like the IP octets.
    const Bytes head = {0xBA, 0xAC, 0x04, 0x01, 0x00, 0x11, 0x22, 0x33,
                        0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
    std::copy(head.begin(), head.end(), want.begin());
    const Packets::Packet packet = Packets::SetMac(kCamera, mac);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), want);
}

TEST(Vuzo268SettingsPacketsTest, Answers) {
    struct Case {
        const char* what;
        Bytes bytes;
        Packets::Answer answer;
        uint8_t status;
    };
    // The first two bytes decide the kind of reply, so a packet with the request's own leading
    // bytes is not an answer. The status is the fifth byte, so four bytes are too few.
    const Case cases[] = {
        {"ip accepted", {0xFD, 0xCA, 0x04, 0x01, 0x00}, Packets::Answer::kIp, 0},
        {"mac refused", {0xFD, 0xAC, 0x04, 0x01, 0x03, 0x00}, Packets::Answer::kMac, 3},
        {"too short for the status", {0xFD, 0xCA, 0x04, 0x01}, Packets::Answer::kNone, 0},
        {"foreign", {0xFD, 0xBB, 0x04, 0x01, 0x00}, Packets::Answer::kNone, 0},
        {"own request", {0xBA, 0xEC, 0x04, 0x01, 0x00}, Packets::Answer::kNone, 0},
        {"empty", {}, Packets::Answer::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every kNone case expects 0, so a rejected reply must leave the status untouched.
        uint8_t status = 0;
        EXPECT_EQ(Packets::ParseAnswer(c.bytes.data(), c.bytes.size(), &status), c.answer);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
