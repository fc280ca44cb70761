/*
 * Tests the simulated Vuzo268 device's binary discovery protocol. BuildAnswer lays a
 * DiscoveryDevice out as a fixed record of 128 bytes, or 148 when the device asks for it.
 * ParseRequest accepts one exact 32-byte request and reads the answer port from it. The record
 * tests compare against Layout tables of offset and bytes. The request tests change single bytes
 * of one valid datagram.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vuzo268Discovery.h"
#include "devsim/ByteLayout.h"

using kestrine::devsim::DefaultDevice;
using kestrine::devsim::DiscoveryDevice;
using kestrine::devsim::Family;
using kestrine::devsim::ParseMac;
using kestrine::devsim::Vuzo268Discovery;
using kestrine::test::Hex;
using kestrine::test::Layout;
using kestrine::test::Text;

namespace {

// Every field gets a distinct value so that each lands recognisably at its offset. EXPECT_TRUE is
// used because gtest's ASSERT macros need a void-returning function.
DiscoveryDevice camera() {
    DiscoveryDevice device = DefaultDevice(Family::Vuzo268);
    device.address = "192.168.200.10";
    device.mask = "255.255.255.0";
    device.gateway = "192.168.200.1";
    EXPECT_TRUE(ParseMac("00-1a-2b-3c-4d-5e", &device.mac));
    device.crc = 0x5A;
    device.only_code = "VZ01";
    device.name = "VZ-S1-FS";
    device.device_type = 0x0102;
    device.reserve_type = 0x0304;
    device.product_type = 268;
    device.hardware_version = "1.2.3.4.5.6";
    device.app_version = "2.6.8.0";
    device.build_version = "24.1.1.0";
    device.language = "ENG";
    device.video_protocol = 7;
    device.manage_protocol = 9;
    for (size_t i = 0; i < device.md5.size(); ++i) device.md5[i] = static_cast<uint8_t>(0xA0 + i);
    device.private_port = 8000;
    device.http_port = 80;
    device.rtsp_port = 554;
    device.model = "VZ-IPC-268";
    device.ext_flags = 0x1122330C;
    return device;
}

TEST(Vuzo268DiscoveryTest, RecordFieldsAreBigEndianAtTheirOffsets) {
    const std::vector<uint8_t> expected =
        Layout(128, {{0, Hex("FD BA 00 5A")},
                     {4, Text("VZ01")},
                     {8, Text("VZ-S1-FS")},
                     {16, Hex("01 02 03 04 01 0C")},
                     {22, Hex("01 02 03 04 05 06")},
                     {28, Hex("02 06 08 00")},
                     {32, Hex("18 01 01 00")},
                     {36, Text("ENG")},
                     {40, Hex("07 09")},
                     {48, Hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF")},
                     {64, Hex("C0 A8 C8 0A")},
                     {68, Hex("FF FF FF 00")},
                     {72, Hex("00 1A 2B 3C 4D 5E")},
                     {80, Hex("00 00 00 00")},
                     {84, Hex("C0 A8 C8 01")},
                     {88, Hex("00 00 1F 40")},
                     {92, Hex("00 00 00 50")},
                     {96, Hex("00 00 02 2A")},
                     {100, Text("VZ-IPC-268")},
                     // The flags overlay the model's last byte; 126 holds the state bits.
                     {123, Hex("11 22 33 0C")}});
    EXPECT_EQ(Vuzo268Discovery::BuildAnswer(camera()), expected);
}

// The larger record sets byte 2 to 1 and puts 0x14 in bytes 80 to 83. That is 20, the number of
// bytes past 128, and those bytes are zero.
TEST(Vuzo268DiscoveryTest, TheAdditionMakesA148ByteRecord) {
    DiscoveryDevice device = camera();
    device.record_size = 148;
    const std::vector<uint8_t> answer = Vuzo268Discovery::BuildAnswer(device);
    ASSERT_EQ(answer.size(), 148u);
    EXPECT_EQ(answer[2], 1) << "addition identify";
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 80, answer.begin() + 84), Hex("00 00 00 14"));
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 128, answer.end()), std::vector<uint8_t>(20));
    // Everything else as in the 128-byte record.
    std::vector<uint8_t> plain = Vuzo268Discovery::BuildAnswer(camera());
    plain[2] = 1;
    plain[83] = 0x14;
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 128), plain);
}

// Bytes 12 and 13, 70 17, are read little-endian: 0x70 + 0x17 × 256 = 6000, the port the next test
// expects.
std::vector<uint8_t> request() {
    return Hex(
        "AF EC 00 20 2A BA A8 00 00 00 00 00 70 17 01 00 01"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Vuzo268DiscoveryTest, ARequestNamesThePortForBroadcastAnswers) {
    uint16_t port = 0;
    ASSERT_TRUE(Vuzo268Discovery::ParseRequest(request(), &port));
    EXPECT_EQ(port, 6000);
}

// Each case changes one byte or the size of the valid request. Refusal must leave the port at its
// preset 1.
TEST(Vuzo268DiscoveryTest, AnythingButTheExactRequestIsIgnored) {
    struct Case {
        const char* what;
        size_t offset;  // the byte changed, or the new size
        int value;      // -1: resize to `offset`
    };
    const Case cases[] = {
        {"31 bytes", 31, -1},
        {"33 bytes", 33, -1},
        {"magic first byte", 0, 0xAE},
        {"magic last byte", 6, 0xA9},
        {"padding before the port", 9, 1},
        {"count byte 14", 14, 0},
        {"count byte 15", 15, 1},
        {"flag byte 16", 16, 0},
        {"trailing padding", 31, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> datagram = request();
        if (c.value < 0) {
            datagram.resize(c.offset);
        } else {
            datagram[c.offset] = static_cast<uint8_t>(c.value);
        }
        uint16_t port = 1;
        EXPECT_FALSE(Vuzo268Discovery::ParseRequest(datagram, &port)) << c.what;
        EXPECT_EQ(port, 1) << c.what;
    }
}

}  // namespace
