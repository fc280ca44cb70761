/*
 * Tests the simulated RV1109 device's side of discovery. BuildAnswer turns a DiscoveryDevice into
 * the compact JSON reply. IsRequest decides whether a datagram is a discovery request the device
 * would accept. Answers are compared as exact strings, so these tests fix key order, MAC
 * formatting and escaping. Requests are checked against a table of accepted and refused datagrams.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RV1109Discovery.h"
#include "devsim/ByteLayout.h"

using kestrine::devsim::DefaultDevice;
using kestrine::devsim::DiscoveryDevice;
using kestrine::devsim::Family;
using kestrine::devsim::ParseMac;
using kestrine::devsim::RV1109Discovery;
using kestrine::test::Text;

namespace {

// Inside Content the keys come out in alphabetical order. The MAC goes in with hyphens and lower
// case and comes out upper case with colons. app_version is sent as BiosVer and bsp_version as
// McuVersion. dns2, left as DefaultDevice gives it, appears as an empty string.
TEST(RV1109DiscoveryTest, AnswerCarriesTheIdentityAsCompactJson) {
    DiscoveryDevice device = DefaultDevice(Family::RV1109);
    device.address = "10.77.1.11";
    device.mask = "255.255.255.0";
    device.gateway = "10.77.1.254";
    device.dns1 = "10.77.1.254";
    ASSERT_TRUE(ParseMac("02-4b-01-01-00-0a", &device.mac));
    device.serial = "RV-SEG1-01";
    device.name = "Lobby";
    device.model = "RV-IPC-200";
    device.app_version = "V1.2.0";
    device.bsp_version = "MCU V1.0";

    EXPECT_EQ(RV1109Discovery::BuildAnswer(device),
              R"({"Cmd":"DiscoveryMatch","Content":{"BiosVer":"V1.2.0","DeviceName":"Lobby",)"
              R"("DeviceSerial":"RV-SEG1-01","McuVersion":"MCU V1.0","NetDNS1":"10.77.1.254",)"
              R"("NetDNS2":"","NetGateWay":"10.77.1.254","NetIP":"10.77.1.11",)"
              R"("NetMAC":"02:4B:01:01:00:0A","NetMask":"255.255.255.0",)"
              R"("ProductModel":"RV-IPC-200"}})");
}

// Only the name pair is searched for, so the test holds whatever else the default device carries.
// The quote and the backslash must come out as \" and \\.
TEST(RV1109DiscoveryTest, AnswerEscapesTextAsJson) {
    DiscoveryDevice device = DefaultDevice(Family::RV1109);
    device.address = "10.0.0.1";
    device.name = "say \"hi\"\\";
    const std::string answer = RV1109Discovery::BuildAnswer(device);
    EXPECT_NE(answer.find(R"("DeviceName":"say \"hi\"\\")"), std::string::npos) << answer;
}

// The cases show the rules. Spacing around keys is accepted, and Content may be absent. The
// command must be exactly "Discovery". ReqUUID must be a 36-character lower-case hex string with
// hyphens at 8, 13, 18 and 23. A trailing zero byte, cut-off JSON or a non-object refuses the
// datagram.
TEST(RV1109DiscoveryTest, RequestsAreCheckedAsADeviceDoes) {
    const std::string id = "0f1e2d3c-4b5a-1968-8776-a5b4c3d2e1f0";
    struct Case {
        const char* what;
        std::string datagram;
        bool valid;
    };
    const Case cases[] = {
        {"styled, as the host writes it",
         "{\n   \"Cmd\" : \"Discovery\",\n   \"Content\" : \"{}\",\n   \"ReqUUID\" : \"" + id +
             "\"\n}\n",
         true},
        {"compact", R"({"Cmd":"Discovery","ReqUUID":")" + id + R"("})", true},
        {"other command", R"({"Cmd":"DiscoveryMatch","ReqUUID":")" + id + R"("})", false},
        {"command in other case", R"({"Cmd":"discovery","ReqUUID":")" + id + R"("})", false},
        {"command not a string", R"({"Cmd":1,"ReqUUID":")" + id + R"("})", false},
        {"no identifier", R"({"Cmd":"Discovery"})", false},
        {"identifier upper case",
         R"({"Cmd":"Discovery","ReqUUID":"0F1E2D3C-4B5A-1968-8776-A5B4C3D2E1F0"})", false},
        {"identifier one short",
         R"({"Cmd":"Discovery","ReqUUID":"0f1e2d3c-4b5a-1968-8776-a5b4c3d2e1f"})", false},
        {"hyphen misplaced",
         R"({"Cmd":"Discovery","ReqUUID":"0f1e2d3c4-b5a-1968-8776-a5b4c3d2e1f0"})", false},
        {"identifier not hexadecimal",
         R"({"Cmd":"Discovery","ReqUUID":"0f1e2d3c-4b5a-1968-8776-a5b4c3d2e1g0"})", false},
        {"identifier a number", R"({"Cmd":"Discovery","ReqUUID":12})", false},
        {"terminating zero sent",
         std::string(R"({"Cmd":"Discovery","ReqUUID":")") + id + std::string("\"}\0", 3), false},
        {"cut short", R"({"Cmd":"Discovery","ReqUUID":")" + id, false},
        {"an array", "[1]", false},
        {"empty", "", false},
    };
    // c.what names the failing case in the message.
    for (const Case& c : cases) {
        EXPECT_EQ(RV1109Discovery::IsRequest(Text(c.datagram)), c.valid) << c.what;
    }
}

}  // namespace
