// The serial column of Vuzo268 rows: the answer's code is never shown as a serial number, and a
// serial number asked from the camera replaces it, or the reason it did not come is shown.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
#include <string>

#include "Kestrine/discovery/XINetworkSearch.h"
#include "kestrine/DeviceTable.h"

using kestrine::tool::DeviceTable;

namespace {

// A 128-byte Vuzo268 answer from 192.168.1.64 with the code "AB12" and HTTP port 8080.
ts_SearchRspMsg vuzo268Answer() {
    // Only the bytes at offsets 0, 1, 4, 64, 72, 94 and 95 are set; the rest stay zero from the {}
    // initialisation.
    ts_SearchRspMsg answer{};
    std::strcpy(answer.ip, "192.168.1.64");
    std::strcpy(answer.local_ip, "192.168.1.2");
    unsigned char* data = reinterpret_cast<unsigned char*>(answer.data);
    data[0] = 0xFD;
    data[1] = 0xBA;
    std::memcpy(data + 4, "AB12", 4);
    const unsigned char ip[] = {192, 168, 1, 64};
    std::memcpy(data + 64, ip, sizeof(ip));
    const unsigned char mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(data + 72, mac, sizeof(mac));
    data[94] = 0x1F;  // 8080, big-endian
    // Together with byte 94: 0x1F × 256 + 0x90 = 7936 + 144 = 8080.
    data[95] = 0x90;
    answer.len = 128;
    return answer;
}

TEST(DeviceTableSerialTest, Vuzo268CodeSerialOrReason) {
    const struct {
        const char* what;
        std::function<void(DeviceTable&)> asked;
        const char* cell;    // in the text table
        const char* serial;  // in the JSON
        const char* source;
        // An empty string means the serial_error key must be absent altogether, as the last check
        // of the loop shows.
        const char* error;  // in the JSON, "" for none
    } cases[] = {
        {"not asked", [](DeviceTable&) {}, " code AB12 ", "AB12", "only code", ""},
        {"told by the camera", [](DeviceTable& t) { t.SetDeviceSerial(0, "VZ0001"); }, " VZ0001 ",
         "VZ0001", "device", ""},
        {"told with terminal controls", [](DeviceTable& t) { t.SetDeviceSerial(0, "VZ\x1b[2J"); },
         " VZ\\x1b[2J ", "VZ\x1b[2J", "device", ""},
        {"refused",
         [](DeviceTable& t) { t.SetSerialError(0, "cannot connect: Connection refused"); },
         " - (cannot connect) ", "AB12", "only code", "cannot connect: Connection refused"},
        {"hung up",
         [](DeviceTable& t) {
             t.SetSerialError(0, "the device closed the connection without an answer");
         },
         " - (hung up) ", "AB12", "only code",
         "the device closed the connection without an answer"},
        {"silent", [](DeviceTable& t) { t.SetSerialError(0, "no answer within 2 s"); },
         " - (no answer) ", "AB12", "only code", "no answer within 2 s"},
        {"a row that is not there", [](DeviceTable& t) { t.SetDeviceSerial(7, "VZ0001"); },
         " code AB12 ", "AB12", "only code", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table;
        ASSERT_TRUE(table.Add("vuzo268", vuzo268Answer()));
        // The port is taken from bytes 94 and 95 of the answer.
        EXPECT_EQ(table.rows()[0].http_port, 8080u);
        // Each case's action runs after Add and before either output is made.
        c.asked(table);
        const std::string text = table.Text();
        EXPECT_NE(text.find(c.cell), std::string::npos) << text;
        Json::Value devices;
        ASSERT_TRUE(Json::Reader().parse(table.Json(), devices));
        const Json::Value& device = devices[0];
        EXPECT_EQ(device["serial"].asString(), c.serial);
        EXPECT_EQ(device["serial_source"].asString(), c.source);
        EXPECT_EQ(device["only_code"].asString(), "AB12");
        EXPECT_EQ(device["serial_error"].asString(), c.error);
        // The key is present exactly when the case expects an error message.
        EXPECT_EQ(device.isMember("serial_error"), *c.error != '\0');
    }
}

// The login goes only to the address an answer came from, at the HTTP port it names.
TEST(DeviceTableSerialTest, Vuzo268CamerasAreAskedOnlyWhereTheirAnswersCameFrom) {
    const struct {
        const char* what;
        const char* sender;
        unsigned char port_high;
        bool asked;
        const char* why;
    } cases[] = {
        {"from the address it names", "192.168.1.64", 0x1F, true, ""},
        {"naming another host", "192.168.1.99", 0x1F, false,
         "not asked: its answer came from 192.168.1.99"},
        {"no HTTP port", "192.168.1.64", 0, false, "its answer names no HTTP port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts_SearchRspMsg answer = vuzo268Answer();
        std::strcpy(answer.ip, c.sender);
        answer.data[94] = static_cast<char>(c.port_high);
        // Clearing the low byte too gives a port of 0, not 0x0090 = 144.
        if (c.port_high == 0) answer.data[95] = 0;
        DeviceTable table;
        ASSERT_TRUE(table.Add("vuzo268", answer));
        uint16_t port = 0;
        std::string why;
        // When asking is refused, port is expected to keep its initial 0 and why to carry the
        // reason; when asking is allowed, why stays empty and port is 8080.
        EXPECT_EQ(kestrine::tool::SerialQueryPort(table.rows()[0], &port, &why), c.asked);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(port, c.asked ? 8080 : 0);
        EXPECT_EQ(table.rows()[0].ip, "192.168.1.64");
    }
}

}  // namespace
