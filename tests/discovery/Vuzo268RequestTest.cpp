/*
 * Checks the fixed 32-byte Vuzo268 search request and the device ports it goes to. Every byte is
 * constant except bytes 12 and 13, which carry the local port low byte first: 6000 = 0x1770 gives
 * 0x70 then 0x17.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Kestrine/discovery/Vuzo268Request.h"

using kestrine::Vuzo268Request;

namespace {

TEST(Vuzo268Request, CarriesTheLocalPortLeastSignificantByteFirst) {
    const struct {
        uint16_t port;
        uint8_t low;
        uint8_t high;
    } cases[] = {{6000, 0x70, 0x17}, {6001, 0x71, 0x17}, {0, 0, 0}, {65535, 0xFF, 0xFF}};
    for (const auto& c : cases) {
        const std::array<uint8_t, 32> expected = {
            0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8, 0, 0, 0, 0, 0, c.low, c.high, 0x01, 0x00,
            0x01, 0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0,     0,      0,    0};
        EXPECT_EQ(Vuzo268Request::Build(c.port), expected) << c.port;
    }
}

TEST(Vuzo268Request, GoesToTheThreeDevicePortsInOrder) {
    const uint16_t expected[] = {9985, 9981, 9983};
    // The order of the ports is checked, not only the set.
    ASSERT_EQ(std::size(Vuzo268Request::kDevicePorts), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(Vuzo268Request::kDevicePorts[i], expected[i]);
}

}  // namespace
