/*
 * Checks XRV1109ParaParse, which reads a JSON discovery answer and returns members of its Content
 * as text through getters. kProperties pairs each getter with the text expected from kAnswer, so
 * one table serves both the full and the empty checks. The tests cover comments in the JSON,
 * failed parses that keep the last good document, and members of the wrong kind. They also cover
 * deeply nested input and copies.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kestrine/discovery/XRV1109ParaParse.h"

namespace {

using Getter = std::string (XRV1109ParaParse::*)() const;

struct Property {
    Getter getter;
    const char* name;
    const char* expected;
};

// Line and block comments inside the answer must be accepted.
const char kAnswer[] = R"({
    "Cmd": "DiscoveryMatch",
    // devices put comments in their answers now and then
    "Content": {
        "DeviceName": "IPC-RV",
        "ProductModel": "RV-3000",
        "McuVersion": "M1.0.2",
        "BiosVer": "2.4.1",
        "DeviceSerial": "SN0001",
        "NetMAC": "00:1a:2B:3c:4d:5e",
        "NetIP": "192.168.1.64",
        "NetMask": "255.255.255.0",
        "NetGateWay": "192.168.1.1",
        "NetDNS1": "8.8.4.4",
        "NetDNS2": "1.0.0.1" /* secondary */
    }
})";

const Property kProperties[] = {
    {&XRV1109ParaParse::GetType, "GetType", "IPC-RV"},
    {&XRV1109ParaParse::GetModel, "GetModel", "RV-3000"},
    {&XRV1109ParaParse::GetBspVersion, "GetBspVersion", "M1.0.2"},
    {&XRV1109ParaParse::GetAppVersion, "GetAppVersion", "2.4.1"},
    {&XRV1109ParaParse::GetSN, "GetSN", "SN0001"},
    {&XRV1109ParaParse::GetMacAddr, "GetMacAddr", "00-1a-2B-3c-4d-5e"},
    {&XRV1109ParaParse::GetIpAddr, "GetIpAddr", "192.168.1.64"},
    {&XRV1109ParaParse::GetNetMaskAddr, "GetNetMaskAddr", "255.255.255.0"},
    {&XRV1109ParaParse::GetGateway, "GetGateway", "192.168.1.1"},
    {&XRV1109ParaParse::GetDNS1, "GetDNS1", "8.8.4.4"},
    {&XRV1109ParaParse::GetDNS2, "GetDNS2", "1.0.0.1"},
};

void ExpectAnswer(const XRV1109ParaParse& parse) {
    for (const Property& p : kProperties) EXPECT_EQ((parse.*p.getter)(), p.expected) << p.name;
    // kAnswer gives a plain address as NetIP, which reads as DHCP 1.
    EXPECT_EQ(parse.GetDHCP(), 1);
}

void ExpectEmpty(const XRV1109ParaParse& parse, const std::string& why) {
    for (const Property& p : kProperties) EXPECT_EQ((parse.*p.getter)(), "") << p.name << why;
    EXPECT_EQ(parse.GetDHCP(), 0) << why;
}

TEST(XRV1109ParaParse, ReadsEveryPropertyOfAnAnswerWithComments) {
    XRV1109ParaParse parse;
    ASSERT_TRUE(parse.Parse(kAnswer));
    ExpectAnswer(parse);
}

TEST(XRV1109ParaParse, NothingParsedGivesEmptyResults) {
    XRV1109ParaParse parse;
    ExpectEmpty(parse, " before any Parse");
    EXPECT_FALSE(parse.Parse(nullptr));
    // A cut document fails like null or empty input, and none of them makes a property readable.
    EXPECT_FALSE(parse.Parse("{\"Cmd\": \"DiscoveryMatch\", \"Content\": {\"NetIP\": \"1."));
    EXPECT_FALSE(parse.Parse(""));
    ExpectEmpty(parse, " after failed parses");
}

TEST(XRV1109ParaParse, FailedParseKeepsTheDocumentHeld) {
    XRV1109ParaParse parse;
    ASSERT_TRUE(parse.Parse(kAnswer));
    // A cut answer would leave a half-built document in the reader; none of it shows.
    EXPECT_FALSE(parse.Parse("{\"Content\": {\"DeviceName\": \"other\", \"NetIP\": \"static\""));
    EXPECT_FALSE(parse.Parse(nullptr));
    // Both failures leave the first document's values in place.
    ExpectAnswer(parse);
}

TEST(XRV1109ParaParse, DhcpFollowsTheAddressText) {
    // DHCP is 1 only when NetIP is present, not empty and not exactly "static". The comparison is
    // case-sensitive and keeps spaces, so "Static" and "static " give 1.
    const struct {
        const char* document;
        int dhcp;
    } cases[] = {
        {R"({"Content": {"NetIP": "10.0.0.7"}})", 1}, {R"({"Content": {"NetIP": "static"}})", 0},
        {R"({"Content": {"NetIP": ""}})", 0},         {R"({"Content": {}})", 0},
        {R"({"Content": {"NetIP": "Static"}})", 1},   {R"({"Content": {"NetIP": "static "}})", 1},
    };
    for (const auto& c : cases) {
        XRV1109ParaParse parse;
        ASSERT_TRUE(parse.Parse(c.document)) << c.document;
        EXPECT_EQ(parse.GetDHCP(), c.dhcp) << c.document;
    }
}

TEST(XRV1109ParaParse, MembersOfAnotherKindNeverThrow) {
    // A root that is not an object, a Content that is not an object, and a DeviceName that is an
    // object, array or null all read as empty text. Numbers and booleans come out as their JSON
    // text.
    const struct {
        const char* document;
        const char* type;  // what GetType returns
    } cases[] = {
        {R"([1, 2])", ""},
        {R"(42)", ""},
        {R"("text")", ""},
        {R"({"Content": "{}"})", ""},
        {R"({"Content": ["DeviceName"]})", ""},
        {R"({"Content": null})", ""},
        {R"({"Content": {"DeviceName": {"a": 1}}})", ""},
        {R"({"Content": {"DeviceName": ["a"]}})", ""},
        {R"({"Content": {"DeviceName": null}})", ""},
        {R"({"Content": {"DeviceName": 42}})", "42"},
        {R"({"Content": {"DeviceName": true}})", "true"},
    };
    for (const auto& c : cases) {
        XRV1109ParaParse parse;
        ASSERT_TRUE(parse.Parse(c.document)) << c.document;
        EXPECT_NO_THROW({
            EXPECT_EQ(parse.GetType(), c.type) << c.document;
            EXPECT_EQ(parse.GetMacAddr(), "") << c.document;
            EXPECT_EQ(parse.GetDHCP(), 0) << c.document;
        });
    }
}

TEST(XRV1109ParaParse, DeepDocumentsAreRefusedWithoutThrowing) {
    const std::string deep_array(1024, '[');  // one datagram that once ended the process
    std::string deep_object = R"({"Cmd": "DiscoveryMatch", "Content": )";
    for (int i = 0; i < 2000; ++i) deep_object += R"({"a": )";
    std::string closed = R"({"Content": {"DeviceName": "IPC", "x": )";
    closed += std::string(40, '[') + "1" + std::string(40, ']') + "}}";
    const std::string cases[] = {deep_array, deep_object, closed};
    for (const std::string& text : cases) {
        XRV1109ParaParse parse;
        ASSERT_TRUE(parse.Parse(kAnswer));
        // Each refusal must neither throw nor replace the document parsed before it.
        EXPECT_NO_THROW(EXPECT_FALSE(parse.Parse(text.c_str())) << text.substr(0, 60));
        ExpectAnswer(parse);
    }
    // Nesting as deep as any real answer still reads.
    std::string nested = R"({"Content": {"DeviceName": "IPC", "x": )";
    // With the cases above, the nesting limit lies above these 18 levels (outer object, Content,
    // 16 arrays) and below the 42 of the 40-array document.
    nested += std::string(16, '[') + "1" + std::string(16, ']') + "}}";
    XRV1109ParaParse parse;
    ASSERT_TRUE(parse.Parse(nested.c_str()));
    EXPECT_EQ(parse.GetType(), "IPC");
}

TEST(XRV1109ParaParse, CopiesAreIndependent) {
    XRV1109ParaParse original;
    ASSERT_TRUE(original.Parse(kAnswer));
    XRV1109ParaParse copy(original);
    XRV1109ParaParse assigned;
    assigned = original;

    // Reparsing the original changes only the original; copy and assigned still hold kAnswer.
    ASSERT_TRUE(original.Parse(R"({"Content": {"DeviceName": "changed"}})"));
    EXPECT_EQ(original.GetType(), "changed");
    ExpectAnswer(copy);
    ExpectAnswer(assigned);
}

}  // namespace
