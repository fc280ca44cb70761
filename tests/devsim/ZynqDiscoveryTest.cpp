/*
 * Tests the simulated Zynq device's discovery protocol. BuildRecord lays a DiscoveryDevice out as
 * a fixed record of kRecordSize bytes. BuildAnswer puts a fixed 9-byte prefix before that record.
 * IsRequest accepts only one exact text. The cases show how each configured text field is turned
 * into bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZynqDiscovery.h"
#include "devsim/ByteLayout.h"

using kestrine::devsim::DefaultDevice;
using kestrine::devsim::DiscoveryDevice;
using kestrine::devsim::Family;
using kestrine::devsim::ParseMac;
using kestrine::devsim::ZynqDiscovery;
using kestrine::test::Hex;
using kestrine::test::Layout;
using kestrine::test::Text;

namespace {

// The fields are chosen so that each shows its conversion: hex text for the protocol and bsp
// versions, decimal text for the model, and dotted text for the app version.
DiscoveryDevice keyboard() {
    DiscoveryDevice device = DefaultDevice(Family::Zynq);
    device.address = "10.77.1.21";
    device.mask = "255.255.255.0";
    device.gateway = "10.77.1.254";
    device.dns1 = "8.8.4.4";
    device.dns2 = "1.2.3.4";
    EXPECT_TRUE(ParseMac("02:4B:01:02:00:01", &device.mac));
    device.serial = "ZQ-SEG1-01";
    device.type = "KBD1";
    device.model = "258";
    device.protocol_version = "1a";
    device.bsp_version = "0c";
    device.app_version = "1.2.3.4";
    device.dhcp = true;
    device.name = "Desk keyboard";
    device.custom_model = "Custom";
    return device;
}

TEST(ZynqDiscoveryTest, RecordFieldsSitAtTheirOffsets) {
    const std::vector<uint8_t> expected =
        Layout(ZynqDiscovery::kRecordSize, {{0, Hex("01")},
                                            {3, Hex("1A")},
                                            {4, Text("KBD1")},
                                            {8, Hex("00 00 01 02")},
                                            {12, Hex("0C")},
                                            {16, Hex("01 02 03 04")},
                                            {20, Text("ZQ-SEG1-01")},
                                            {30, Hex("02 4B 01 02 00 01")},
                                            {36, Hex("01")},
                                            {37, Hex("0A 4D 01 15")},
                                            {41, Hex("FF FF FF 00")},
                                            {45, Hex("0A 4D 01 FE")},
                                            {49, Hex("08 08 04 04")},
                                            {53, Hex("01 02 03 04")},
                                            {57, Text("Desk keyboard")},
                                            {89, Text("Custom")}});
    EXPECT_EQ(ZynqDiscovery::BuildRecord(keyboard()), expected);
}

// The answer must be exactly the 9 prefix bytes followed by the record, with nothing between or
// after.
TEST(ZynqDiscoveryTest, AnswerIsThePrefixThenTheRecord) {
    const std::vector<uint8_t> answer = ZynqDiscovery::BuildAnswer(keyboard());
    const std::vector<uint8_t> record = ZynqDiscovery::BuildRecord(keyboard());
    ASSERT_EQ(answer.size(), 9 + record.size());
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 9),
              Hex("49 60 6D 20 68 65 72 65 21"));
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 9, answer.end()), record);
}

// Both "-1" and "4294967294" come out as the 32-bit two's-complement value, big-endian. A false
// dhcp gives 0, and an empty gateway gives four zeros. A short type is zero-padded. A 32-character
// name fills its field with no terminator, so the custom model follows at once.
TEST(ZynqDiscoveryTest, FieldFormsFollowTheConfiguredText) {
    struct Case {
        const char* what;
        void (*change)(DiscoveryDevice&);
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"model -1", [](DiscoveryDevice& d) { d.model = "-1"; }, 8, Hex("FF FF FF FF")},
        {"model above 2^31", [](DiscoveryDevice& d) { d.model = "4294967294"; }, 8,
         Hex("FF FF FF FE")},
        {"no dhcp", [](DiscoveryDevice& d) { d.dhcp = false; }, 36, Hex("00")},
        {"empty gateway", [](DiscoveryDevice& d) { d.gateway = ""; }, 45, Hex("00 00 00 00")},
        {"short type", [](DiscoveryDevice& d) { d.type = "K"; }, 4, Hex("4B 00 00 00")},
        {"name of 32, custom model behind it", [](DiscoveryDevice& d) { d.name.assign(32, 'n'); },
         57, Text(std::string(32, 'n') + "Custom")},
    };
    for (const Case& c : cases) {
        DiscoveryDevice device = keyboard();
        c.change(device);
        const std::vector<uint8_t> record = ZynqDiscovery::BuildRecord(device);
        EXPECT_EQ(
            std::vector<uint8_t>(record.begin() + static_cast<long>(c.offset),
                                 record.begin() + static_cast<long>(c.offset + c.bytes.size())),
            c.bytes)
            << c.what;
    }
}

// The text must match exactly: a trailing zero byte, a missing or extra "!", a lower-case letter
// or emptiness refuses the datagram.
TEST(ZynqDiscoveryTest, OnlyTheExactRequestIsAccepted) {
    struct Case {
        std::string datagram;
        bool valid;
    };
    const Case cases[] = {
        {"Come on baby!", true},   {std::string("Come on baby!\0", 14), false},
        {"Come on baby", false},   {"come on baby!", false},
        {"Come on baby!!", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZynqDiscovery::IsRequest(Text(c.datagram)), c.valid) << '"' << c.datagram << '"';
    }
}

}  // namespace
