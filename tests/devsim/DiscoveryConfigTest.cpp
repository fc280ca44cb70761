/*
 * Checks the discovery configuration code: ParseDiscoveryConfig turns JSON text into a
 * DiscoveryConfig whose devices take the keys given and their family's defaults for the rest, and
 * it refuses malformed input with a message that names the key or device at fault. GenerateDevices
 * fills a subnet with distinct devices whose delays spread over a window, and each generated
 * device must pass CheckDevice. The failure cases sit in tables run in a loop. Each is matched
 * against a fragment of the error text, so only that fragment has to stay stable.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DiscoveryConfig.h"

using namespace kestrine::devsim;

namespace {

TEST(DiscoveryConfigTest, DevicesTakeTheirKeysAndTheFamilyDefaults) {
    // Both MAC separators appear, a model is given as a JSON number, and crc, md5 and ext_flags
    // sit at the widest values the parser accepts.
    const std::string text = R"({
        "jitter_ms": 25, "seed": 7,
        "devices": [
            {"family": "rv1109", "address": "10.77.1.11", "mac": "02-4B-01-01-00-01",
             "serial": "RV-SEG1-01", "answer": "multicast", "delay_ms": 40},
            {"family": "zynq", "address": "10.77.1.21", "mac": "02:4B:01:02:00:01",
             "model": -2, "dhcp": true, "bsp_version": "1a", "fault": "truncated",
             "truncate_to": 20},
            {"family": "vuzo268", "address": "192.168.200.10", "mac": "02-4B-01-03-C8-0A",
             "answer": "broadcast", "record_size": 148, "split_at": 64, "crc": 255,
             "md5": "00112233445566778899aabbccddeeff", "ext_flags": 4294967295}
        ]})";
    DiscoveryConfig config;
    std::string error;
    ASSERT_TRUE(ParseDiscoveryConfig(text, &config, &error)) << error;
    EXPECT_EQ(config.jitter_ms, 25u);
    EXPECT_EQ(config.seed, 7u);
    ASSERT_EQ(config.devices.size(), 3u);

    const DiscoveryDevice& rv = config.devices[0];
    EXPECT_EQ(rv.family, Family::RV1109);
    EXPECT_EQ(rv.serial, "RV-SEG1-01");
    EXPECT_EQ(rv.answer, AnswerMode::Multicast);
    EXPECT_EQ(rv.delay_ms, 40u);
    // rv1109 gives no model here, so it has to come from DefaultDevice for its family.
    EXPECT_EQ(rv.model, DefaultDevice(Family::RV1109).model);

    const DiscoveryDevice& zynq = config.devices[1];
    // The JSON number -2 is kept as the text "-2", not refused.
    EXPECT_EQ(zynq.model, "-2");
    EXPECT_TRUE(zynq.dhcp);
    EXPECT_EQ(zynq.bsp_version, "1a");
    EXPECT_EQ(zynq.fault, Fault::Truncated);
    EXPECT_EQ(zynq.truncate_to, 20u);
    // The colon-separated MAC reads to the same six bytes as the dashed form.
    EXPECT_EQ(zynq.mac, (std::array<uint8_t, 6>{0x02, 0x4B, 0x01, 0x02, 0x00, 0x01}));

    const DiscoveryDevice& vuzo = config.devices[2];
    EXPECT_EQ(vuzo.answer, AnswerMode::Broadcast);
    EXPECT_EQ(vuzo.record_size, 148);
    EXPECT_EQ(vuzo.split_at, 64u);
    EXPECT_EQ(vuzo.crc, 255);
    // The 32 hexadecimal digits become 16 bytes: byte 1 is 0x11 and byte 15 is 0xFF.
    EXPECT_EQ(vuzo.md5[1], 0x11);
    EXPECT_EQ(vuzo.md5[15], 0xFF);
    // 4294967295 is 2^32 - 1, the largest value the 32-bit field can hold.
    EXPECT_EQ(vuzo.ext_flags, 0xFFFFFFFFu);
}

TEST(DiscoveryConfigTest, MistakesAreNamed) {
    const std::string good =
        R"("family": "rv1109", "address": "10.0.0.1", "mac": "02-00-00-00-00-01")";
    struct Case {
        std::string text;
        const char* error;  // a part of the message
    };
    // Each text must be refused. Bounds are probed from both sides: crc 255 passes above but 256
    // fails here, and a Zynq serial of 11 characters is refused.
    const Case cases[] = {
        {"{", "not JSON"},
        {"[]", "not an object"},
        {R"({"device": []})", "unknown key \"device\""},
        {R"({"devices": {}})", "\"devices\" is an array"},
        {R"({"jitter_ms": -1, "devices": []})", "\"jitter_ms\""},
        {R"({"devices": [3]})", "device 0: is not an object"},
        {R"({"devices": [{"address": "10.0.0.1", "mac": "02-00-00-00-00-01"}]})", "\"family\""},
        {R"({"devices": [{"family": "rv1110", "address": "10.0.0.1"}]})", "\"family\""},
        {R"({"devices": [{)" + good + R"(}, {)" + good + R"(, "adress": "x"}]})",
         "device 1: unknown key \"adress\""},
        {R"({"devices": [{"family": "zynq", "mac": "02-00-00-00-00-01"}]})",
         "\"address\" is missing"},
        {R"({"devices": [{"family": "zynq", "address": "10.0.0.1"}]})", "\"mac\" is missing"},
        {R"({"devices": [{"family": "zynq", "address": "10.0.0.1", "mac": "02-00-00-00-00"}]})",
         "\"mac\""},
        {R"({"devices": [{)" + good + R"(, "answer": "anycast"}]})", "\"answer\""},
        {R"({"devices": [{)" + good + R"(, "fault": "slow"}]})", "\"fault\""},
        {R"({"devices": [{)" + good + R"(, "serial": 12}]})", "\"serial\" is a string"},
        {R"({"devices": [{)" + good + R"(, "delay_ms": "5"}]})", "\"delay_ms\""},
        {R"({"devices": [{)" + good + R"(, "crc": 256}]})", "\"crc\""},
        {R"({"devices": [{)" + good + R"(, "md5": "0011"}]})", "\"md5\""},
        {R"({"devices": [{)" + good + R"(, "dhcp": 1}]})", "\"dhcp\""},
        {R"({"devices": [{"family": "zynq", "address": "10.0.0.256", "mac": "02-00-00-00-00-01"}]})",
         "\"address\""},
        {R"({"devices": [{)" + good + R"(, "serial": "a", "serial": "b"}]})", "Duplicate key"},
        {R"({"devices": [{"family": "zynq", "address": "10.0.0.1", "mac": "02-00-00-00-00-01",
              "serial": "ZQ-SEG1-011"}]})",
         "\"serial\""},
    };
    // A fresh config and error for each case, so nothing one case leaves behind can decide the
    // next.
    for (const Case& c : cases) {
        DiscoveryConfig config;
        std::string error;
        EXPECT_FALSE(ParseDiscoveryConfig(c.text, &config, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n-> " << error;
    }
}

TEST(DiscoveryConfigTest, GeneratedDevicesAreDistinctAndSpreadOverTheWindow) {
    DeviceGeneration generation;
    generation.subnet = "10.77.16.0/20";
    generation.count = 500;
    generation.spread_ms = 1000;
    std::vector<DiscoveryDevice> devices;
    std::string error;
    ASSERT_TRUE(GenerateDevices(generation, &devices, &error)) << error;
    ASSERT_EQ(devices.size(), 500u);

    std::set<std::string> addresses;
    std::set<std::string> serials;
    std::set<std::array<uint8_t, 6>> macs;
    size_t per_family[3] = {};
    for (size_t i = 0; i < devices.size(); ++i) {
        const DiscoveryDevice& device = devices[i];
        addresses.insert(device.address);
        serials.insert(device.serial);
        macs.insert(device.mac);
        ++per_family[static_cast<int>(device.family)];
        EXPECT_EQ(device.mask, "255.255.240.0");
        EXPECT_EQ(device.gateway, "10.77.31.254");
        EXPECT_LT(device.delay_ms, 1000u);
        // Delays never decrease in device order, so answers arrive in the order the devices were
        // generated.
        if (i > 0) {
            EXPECT_GE(device.delay_ms, devices[i - 1].delay_ms);
        }
        EXPECT_TRUE(CheckDevice(device, &error)) << device.serial << ": " << error;
    }
    EXPECT_EQ(addresses.size(), 500u);
    EXPECT_EQ(serials.size(), 500u);
    EXPECT_EQ(macs.size(), 500u);
    EXPECT_EQ(per_family[0] + per_family[1] + per_family[2], 500u);
    // With families taken in turn, family index 2 gets devices 2, 5, ..., 497, which is 166 of the
    // 500.
    EXPECT_GE(per_family[2], 166u) << "families taken in turn";
    EXPECT_EQ(devices.front().address, "10.77.16.10");
    EXPECT_EQ(devices.back().address, "10.77.17.253");
    // 998 is 499 × 1000 / 500, the last device's share of the 1000 ms window.
    EXPECT_EQ(devices.back().delay_ms, 998u);

    const std::vector<std::string> listed = DeviceAddresses(devices);
    ASSERT_EQ(listed.size(), 500u);
    // DeviceAddresses appends the subnet's prefix length to each address.
    EXPECT_EQ(listed.front(), "10.77.16.10/20");
}

TEST(DiscoveryConfigTest, GenerationTakesOnlyWhatFits) {
    struct Case {
        const char* subnet;
        size_t count;
        const char* family;
        bool fits;
    };
    // In a /24, hosts 10 to 253 give 244 addresses, so 245 devices cannot fit. A subnet without a
    // prefix, a /31 and an unknown family are refused as well.
    const Case cases[] = {
        {"10.77.1.0/24", 244, "zynq", true},  // hosts 10 to 253: the gateway keeps 254
        {"10.77.1.0/24", 245, "zynq", false}, {"10.77.1.0", 1, "all", false},
        {"10.77.1.0/31", 1, "all", false},    {"10.77.1.0/24", 1, "onvif", false},
    };
    for (const Case& c : cases) {
        DeviceGeneration generation;
        generation.subnet = c.subnet;
        generation.count = c.count;
        generation.family = c.family;
        std::vector<DiscoveryDevice> devices;
        std::string error;
        EXPECT_EQ(GenerateDevices(generation, &devices, &error), c.fits)
            << c.subnet << " " << c.count << " " << c.family << ": " << error;
        // A refusal must always come with a message.
        if (!c.fits) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
