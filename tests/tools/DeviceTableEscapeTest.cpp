// The scan's table with devices that name themselves with terminal controls.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Kestrine/discovery/XINetworkSearch.h"
#include "kestrine/DeviceTable.h"

using kestrine::tool::DeviceTable;

namespace {

// Wraps the given name and serial in a DiscoveryMatch JSON document and copies it into the
// answer's data; len is clamped to the buffer's size, and the copy relies on len alone, not on a
// terminating zero.
ts_SearchRspMsg rv1109Answer(const std::string& name, const std::string& serial) {
    Json::Value content;
    content["DeviceName"] = name;
    content["ProductModel"] = "RV-3000";
    content["DeviceSerial"] = serial;
    content["NetMAC"] = "00:1A:2B:3C:4D:5E";
    content["NetIP"] = "192.168.1.64";
    content["NetMask"] = "255.255.255.0";
    content["NetGateWay"] = "192.168.1.1";
    Json::Value document;
    document["Cmd"] = "DiscoveryMatch";
    document["Content"] = content;
    const std::string text = Json::FastWriter().write(document);
    ts_SearchRspMsg answer{};
    std::strcpy(answer.ip, "192.168.1.64");
    std::strcpy(answer.local_ip, "192.168.1.2");
    answer.len = static_cast<int>(std::min(text.size(), sizeof(answer.data)));
    std::memcpy(answer.data, text.data(), static_cast<size_t>(answer.len));
    return answer;
}

TEST(DeviceTableTest, HostileNamesStayOnTheirRowAndMoveNothing) {
    struct Case {
        const char* what;
        std::string name;
        std::string serial;
        std::string shown;  // the name in the table
    };
    // Each case gives the raw name and serial and the escaped form the text table must show. In
    // the third case the controls sit in the serial, so only the name "cam" is searched for, and
    // the serial is covered by the byte scan below.
    const Case cases[] = {
        {"clears the screen", "\x1b[2J\x1b[Hcam", "SN0001", "\\x1b[2J\\x1b[Hcam"},
        {"adds a fake row", "cam\r\nrv1109  10.6.6.6  evil", "SN0001",
         "cam\\r\\nrv1109  10.6.6.6  evil"},
        {"recolours through the serial", "cam", "\x1b]0;title\x07SN", "cam"},
        {"C1 CSI",
         "\xc2\x9b"
         "31mcam",
         "SN0001", "\\xc2\\x9b31mcam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table;
        ASSERT_TRUE(table.Add("rv1109", rv1109Answer(c.name, c.serial)));
        const std::string text = table.Text();
        // Exactly two newlines, so a CR LF inside a name cannot start a row of its own.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "the heading and one row";
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) {
            const auto byte = static_cast<unsigned char>(ch);
            // Rejects every C0 control except newline, plus 0x7f and the single byte 0x9b; the
            // cast to unsigned makes the comparison against 0x9b work where char is signed.
            return (byte < 0x20 && ch != '\n') || byte == 0x7f || byte == 0x9b;
        })) << text;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;

        // Scripts get the device's own text, escaped by JSON.
        Json::Value devices;
        // The JSON keeps the device's own bytes, so the parsed values equal the raw inputs.
        ASSERT_TRUE(Json::Reader().parse(table.Json(), devices));
        EXPECT_EQ(devices[0]["name"].asString(), c.name);
        EXPECT_EQ(devices[0]["serial"].asString(), c.serial);
    }
}

}  // namespace
