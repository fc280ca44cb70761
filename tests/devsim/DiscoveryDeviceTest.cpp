/*
 * Covers the device-side helpers of the discovery simulator. AnswerDatagrams cuts one answer into
 * the datagrams a device sends, as its fault, truncation and split settings direct.
 * GarbageDatagram must match no family's request parser. ParseMac, FormatMac and ParseDotted read
 * and write addresses. CheckDevice refuses settings that a family's answer builder cannot encode.
 * Each test is a case table run in a loop, with the case's label streamed into any failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiscoveryDevice.h"
#include "RV1109Discovery.h"
#include "Vuzo268Discovery.h"
#include "ZynqDiscovery.h"

using namespace kestrine::devsim;

namespace {

// Each byte equals its own index, so a slice cut at the wrong place shows up as wrong values, not
// only as a wrong length.
std::vector<uint8_t> counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    // The range is half-open: from is included and to is not.
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                                bytes.begin() + static_cast<long>(to));
}

TEST(DiscoveryDeviceTest, FaultsAndSplitsShapeTheDatagrams) {
    const std::vector<uint8_t> answer = counting(128);
    struct Case {
        const char* what;
        Fault fault;
        size_t truncate_to;
        size_t split_at;
        std::vector<std::vector<uint8_t>> expected;
    };
    // truncate_to 0 means half (64 of 128), and a limit past the end keeps everything. Truncation
    // happens before the split, so 100 bytes split at 30 give 30 and 70. A split at the very end
    // gives a single datagram. Garbage ignores split_at, and Silent sends nothing.
    const Case cases[] = {
        {"whole", Fault::None, 0, 0, {answer}},
        {"split", Fault::None, 0, 64, {slice(answer, 0, 64), slice(answer, 64, 128)}},
        {"split at the end", Fault::None, 0, 128, {answer}},
        {"truncated to half", Fault::Truncated, 0, 0, {slice(answer, 0, 64)}},
        {"truncated to 100", Fault::Truncated, 100, 0, {slice(answer, 0, 100)}},
        {"truncated beyond", Fault::Truncated, 500, 0, {answer}},
        {"truncated, then split",
         Fault::Truncated,
         100,
         30,
         {slice(answer, 0, 30), slice(answer, 30, 100)}},
        {"garbage", Fault::Garbage, 0, 64, {GarbageDatagram()}},
        {"silent", Fault::Silent, 0, 0, {}},
    };
    for (const Case& c : cases) {
        DiscoveryDevice device;
        device.fault = c.fault;
        device.truncate_to = c.truncate_to;
        device.split_at = c.split_at;
        EXPECT_EQ(AnswerDatagrams(device, answer), c.expected) << c.what;
    }
}

TEST(DiscoveryDeviceTest, GarbageIsNoFamilysDatagram) {
    const std::vector<uint8_t> garbage = GarbageDatagram();
    ASSERT_FALSE(garbage.empty());
    EXPECT_EQ(garbage[0], 0) << "empty as text, neither FD nor the Zynq prefix";
    uint16_t port = 0;
    // All three families' request parsers are tried, so the garbage must be ignorable by every
    // device in the lab.
    EXPECT_FALSE(RV1109Discovery::IsRequest(garbage));
    EXPECT_FALSE(ZynqDiscovery::IsRequest(garbage));
    EXPECT_FALSE(Vuzo268Discovery::ParseRequest(garbage, &port));
}

TEST(DiscoveryDeviceTest, MacAddressesReadWithEitherSeparator) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Either separator is accepted but not a mix of the two. There must be exactly six pairs of
    // hexadecimal digits, and lowercase digits read the same as uppercase.
    const Case cases[] = {
        {"02-4B-01-0a-FF-00", true}, {"02:4B:01:0a:FF:00", true},  {"02-4B:01-0a-FF-00", false},
        {"02-4B-01-0a-FF", false},   {"02-4B-01-0a-FF-0G", false}, {"024B010aFF00", false},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 6> mac{};
        EXPECT_EQ(ParseMac(c.text, &mac), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x02, 0x4B, 0x01, 0x0A, 0xFF, 0x00}));
            // Output is always uppercase and uses the separator passed in, whatever the input
            // used.
            EXPECT_EQ(FormatMac(mac, '-'), "02-4B-01-0A-FF-00");
        }
    }
}

TEST(DiscoveryDeviceTest, DottedNumbersHaveExactlyTheirParts) {
    struct Case {
        const char* text;
        size_t parts;
        bool valid;
    };
    // The number of parts must equal the one asked for, and each part must be at most 255. Empty
    // parts, a trailing blank and a four-digit part are refused, even though 0001 would fit in a
    // byte.
    const Case cases[] = {
        {"10.77.1.254", 4, true}, {"1.2.3.4.5.6", 6, true}, {"1.2.3", 4, false},
        {"1.2.3.4.5", 4, false},  {"1.2.3.256", 4, false},  {"1..3.4", 4, false},
        {"1.2.3.4 ", 4, false},   {"", 4, false},           {"0001.2.3.4", 4, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ParseDotted(c.text, c.parts, &bytes), c.valid) << c.text;
    }
    std::vector<uint8_t> bytes;
    // With the fourth argument true, empty text is accepted and stands for all-zero bytes.
    ASSERT_TRUE(ParseDotted("", 4, &bytes, true));
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0));
}

TEST(DiscoveryDeviceTest, DevicesTheBuildersCannotCarryAreRefused) {
    struct Case {
        const char* what;
        Family family;
        void (*change)(DiscoveryDevice&);
        const char* error;  // a part of the message
    };
    // Each change breaks one bound. 4294967296 is 2^32, one past the largest 32-bit model.
    // "ZQ-SEG1-011" has 11 characters. record_size 130 is refused although 148 is accepted by the
    // configuration test.
    const Case cases[] = {
        {"no address", Family::RV1109, [](DiscoveryDevice& d) { d.address.clear(); },
         "\"address\""},
        {"bad mask", Family::RV1109, [](DiscoveryDevice& d) { d.mask = "255.255.0"; }, "\"mask\""},
        {"zynq serial of 11", Family::Zynq, [](DiscoveryDevice& d) { d.serial = "ZQ-SEG1-011"; },
         "\"serial\""},
        {"zynq type of 5", Family::Zynq, [](DiscoveryDevice& d) { d.type = "KBD12"; }, "\"type\""},
        {"zynq model not a number", Family::Zynq, [](DiscoveryDevice& d) { d.model = "K1"; },
         "\"model\""},
        {"zynq model beyond 32 bits", Family::Zynq,
         [](DiscoveryDevice& d) { d.model = "4294967296"; }, "\"model\""},
        {"zynq bsp not a byte", Family::Zynq, [](DiscoveryDevice& d) { d.bsp_version = "100"; },
         "\"bsp_version\""},
        {"zynq app version of 3", Family::Zynq, [](DiscoveryDevice& d) { d.app_version = "1.2.3"; },
         "\"app_version\""},
        {"vuzo268 name of 9", Family::Vuzo268, [](DiscoveryDevice& d) { d.name = "123456789"; },
         "\"name\""},
        {"vuzo268 model of 24", Family::Vuzo268,
         [](DiscoveryDevice& d) { d.model.assign(24, 'm'); }, "\"model\""},
        {"vuzo268 hardware of 4", Family::Vuzo268,
         [](DiscoveryDevice& d) { d.hardware_version = "1.2.3.4"; }, "\"hardware_version\""},
        {"vuzo268 record of 130", Family::Vuzo268, [](DiscoveryDevice& d) { d.record_size = 130; },
         "\"record_size\""},
        {"vuzo268 by multicast", Family::Vuzo268,
         [](DiscoveryDevice& d) { d.answer = AnswerMode::Multicast; }, "multicast"},
    };
    for (const Case& c : cases) {
        DiscoveryDevice device = DefaultDevice(c.family);
        device.address = "10.0.0.1";
        std::string error;
        // The default, with an address added, must pass first, so a later refusal can only come
        // from the case's change.
        ASSERT_TRUE(CheckDevice(device, &error)) << c.what << ": the default fails: " << error;
        c.change(device);
        EXPECT_FALSE(CheckDevice(device, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
