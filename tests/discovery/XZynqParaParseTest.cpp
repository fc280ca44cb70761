/*
 * Tests for XZynqParaParse, which reads a device's fixed-layout binary record and formats each
 * field as text. Record() builds one full record. kFields ties each getter to its expected text
 * and to the offset just past the field's bytes. The tests parse whole records, cut-down records
 * and altered records, then call the getters. Parse must succeed before the getters are read. A
 * record that is missing or has a zero first byte gives empty strings, and GetDHCP then returns
 * -1. A failed Parse leaves the last record in place. Copies keep their own record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/discovery/XZynqParaParse.h"

namespace {

using Getter = std::string (XZynqParaParse::*)() const;

// One row of the field table, so the same expectations can be checked against full and short
// records through a pointer to member.
struct Field {
    Getter getter;
    const char* name;
    size_t end;  // one past the field's last byte
    // The exact string the getter returns. It may hold embedded NUL bytes, which is why it is a
    // std::string and not a C string.
    std::string expected;
};

// A whole record as a device lays it out.
std::vector<uint8_t> Record() {
    // 121 bytes is the largest end in kFields. The bytes start at zero, so any byte left unset is
    // a zero pad inside a text field.
    std::vector<uint8_t> r(121, 0);
    // The first byte must be nonzero for the record to count as present.
    // AbsentRecordGivesEmptyResults clears it and gets empty results.
    r[0] = 0x01;
    r[3] = 0x0A;
    std::memcpy(&r[4], "KB01", 4);
    const uint8_t model[] = {0x00, 0x00, 0x01, 0x02};
    // The model is read big-endian: 0x00 0x00 0x01 0x02 gives 0x102, which is 258.
    std::memcpy(&r[8], model, 4);
    r[12] = 0xB3;
    const uint8_t app[] = {1, 2, 3, 4};
    std::memcpy(&r[16], app, 4);
    std::memcpy(&r[20], "SN12345678", 10);
    const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(&r[30], mac, 6);
    // DHCP flag byte. GetDHCP returns its value, and returns -1 when this byte is not in the
    // record.
    r[36] = 1;
    // Five IPv4 addresses of four bytes each, at offsets 37 to 56: IP, netmask, gateway, DNS1,
    // DNS2.
    const uint8_t addresses[] = {192, 168, 0, 20, 255, 255, 255, 0, 192, 168,
                                 0,   1,   8, 8,  8,   8,   1,   1, 1,   1};
    std::memcpy(&r[37], addresses, sizeof addresses);
    // Device name slot from byte 57 up to byte 89. The custom model slot follows at 89.
    std::memcpy(&r[57], "Front desk", 10);
    std::memcpy(&r[89], "Custom-9", 8);
    return r;
}

// Builds the string from an explicit length so that embedded NULs survive, which a plain literal
// would cut short.
std::string Text(const char* bytes, size_t size) { return std::string(bytes, size); }

// Listed in record order. Each end is the smallest record length at which the getter returns its
// expected text and not "".
const Field kFields[] = {
    {&XZynqParaParse::GetProtoVersion, "GetProtoVersion", 4, "0a"},
    {&XZynqParaParse::GetType, "GetType", 8, Text("KB01\0", 5)},
    {&XZynqParaParse::GetModel, "GetModel", 12, "258"},
    {&XZynqParaParse::GetBspVersion, "GetBspVersion", 13, "b3"},
    {&XZynqParaParse::GetAppVersion, "GetAppVersion", 20, "1.2.3.4"},
    {&XZynqParaParse::GetSN, "GetSN", 30, Text("SN12345678\0", 11)},
    {&XZynqParaParse::GetMacAddr, "GetMacAddr", 36, "00-1A-2B-3C-4D-5E"},
    {&XZynqParaParse::GetIpAddr, "GetIpAddr", 41, "192.168.0.20"},
    {&XZynqParaParse::GetNetMaskAddr, "GetNetMaskAddr", 45, "255.255.255.0"},
    {&XZynqParaParse::GetGateway, "GetGateway", 49, "192.168.0.1"},
    {&XZynqParaParse::GetDNS1, "GetDNS1", 53, "8.8.8.8"},
    {&XZynqParaParse::GetDNS2, "GetDNS2", 57, "1.1.1.1"},
    {&XZynqParaParse::GetDeviceName, "GetDeviceName", 89,
     Text("Front desk", 10) + std::string(22, '\0')},
    {&XZynqParaParse::GetUserCustomModel, "GetUserCustomModel", 121,
     Text("Custom-9", 8) + std::string(25, '\0')},
};

bool ParseBytes(XZynqParaParse& parse, const std::vector<uint8_t>& bytes) {
    return parse.Parse(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST(XZynqParaParse, ReadsEveryFieldOfARecord) {
    XZynqParaParse parse;
    ASSERT_TRUE(ParseBytes(parse, Record()));
    // Calls each getter through its member pointer. The streamed name tells which field failed.
    for (const Field& f : kFields) EXPECT_EQ((parse.*f.getter)(), f.expected) << f.name;
    EXPECT_EQ(parse.GetDHCP(), 1);
}

TEST(XZynqParaParse, ModelIsASigned32BitNumber) {
    const struct {
        uint8_t bytes[4];
        const char* text;
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x02}, "258"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {{0x80, 0x00, 0x00, 0x00}, "-2147483648"},
        {{0x7F, 0xFF, 0xFF, 0xFF}, "2147483647"},
    };
    // Each case writes only bytes 8 to 11 of a fresh record, so only the model changes. Top bit
    // set gives negative values, for example 0xFFFFFFFF gives -1.
    for (const auto& c : cases) {
        std::vector<uint8_t> record = Record();
        std::memcpy(&record[8], c.bytes, 4);
        XZynqParaParse parse;
        ASSERT_TRUE(ParseBytes(parse, record));
        EXPECT_EQ(parse.GetModel(), c.text);
    }
}

TEST(XZynqParaParse, NamesFallBackWhenTheirFirstByteIsZero) {
    std::vector<uint8_t> record = Record();
    // A zero first byte in a name slot counts as an empty name, even though bytes 58 onward still
    // hold text.
    record[57] = 0;
    record[89] = 0;
    XZynqParaParse parse;
    ASSERT_TRUE(ParseBytes(parse, record));
    // An empty device name falls back to the type text. An empty custom model gives "".
    EXPECT_EQ(parse.GetDeviceName(), parse.GetType());
    EXPECT_EQ(parse.GetUserCustomModel(), "");
}

TEST(XZynqParaParse, AbsentRecordGivesEmptyResults) {
    std::vector<uint8_t> zero_first = Record();
    // Parse still returns true here. Only the getters show the record as absent.
    zero_first[0] = 0;
    XZynqParaParse never_parsed;
    XZynqParaParse zero;
    ASSERT_TRUE(ParseBytes(zero, zero_first));
    for (const XZynqParaParse* parse : {&never_parsed, &zero}) {
        for (const Field& f : kFields) EXPECT_EQ((parse->*f.getter)(), "") << f.name;
        EXPECT_EQ(parse->GetDHCP(), -1);
    }
}

TEST(XZynqParaParse, ShortRecordsYieldOnlyTheFieldsTheyHold) {
    const std::vector<uint8_t> whole = Record();
    // Tries every prefix length. For example, at length 45 the IP and netmask are returned, while
    // the gateway (end 49) and later fields are "".
    for (size_t len = 1; len <= whole.size(); ++len) {
        // An exact-size copy: a read past it is a sanitizer report.
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + len);
        XZynqParaParse parse;
        ASSERT_TRUE(ParseBytes(parse, prefix));
        for (const Field& f : kFields) {
            EXPECT_EQ((parse.*f.getter)(), len >= f.end ? f.expected : "")
                << f.name << " of " << len << " bytes";
        }
        // DHCP needs byte 36, so it needs a length of at least 37.
        EXPECT_EQ(parse.GetDHCP(), len >= 37 ? 1 : -1) << len;
    }
}

TEST(XZynqParaParse, RefusedInputKeepsTheRecordAndALongerOneReplacesIt) {
    const std::vector<uint8_t> whole = Record();
    XZynqParaParse parse;
    // A 45-byte record reaches the netmask but not the custom model.
    ASSERT_TRUE(parse.Parse(reinterpret_cast<const char*>(whole.data()), 45));
    EXPECT_EQ(parse.GetUserCustomModel(), "");

    // A null pointer, a zero size and a negative size each return false and keep the 45-byte
    // record. The IP check below confirms that.
    EXPECT_FALSE(parse.Parse(nullptr, 121));
    EXPECT_FALSE(parse.Parse(reinterpret_cast<const char*>(whole.data()), 0));
    EXPECT_FALSE(parse.Parse(reinterpret_cast<const char*>(whole.data()), -5));
    EXPECT_EQ(parse.GetIpAddr(), "192.168.0.20");

    // A longer record later replaces the short one completely.
    ASSERT_TRUE(ParseBytes(parse, whole));
    EXPECT_EQ(parse.GetUserCustomModel(), kFields[13].expected);
}

TEST(XZynqParaParse, CopiesOwnTheirRecord) {
    XZynqParaParse original;
    ASSERT_TRUE(ParseBytes(original, Record()));
    XZynqParaParse copy(original);
    XZynqParaParse assigned;
    assigned = original;
    XZynqParaParse& self = assigned;
    // Self-assignment must leave the record readable. The checks below still expect the original
    // type and DHCP.
    assigned = self;

    std::vector<uint8_t> other = Record();
    // The record is changed and parsed into the original, so any bytes shared with the copies
    // would show up in the checks below.
    other[36] = 0;
    std::memcpy(&other[4], "XYZW", 4);
    ASSERT_TRUE(ParseBytes(original, other));
    EXPECT_EQ(original.GetDHCP(), 0);
    for (const XZynqParaParse* parse : {&copy, &assigned}) {
        EXPECT_EQ(parse->GetType(), kFields[1].expected);
        EXPECT_EQ(parse->GetDHCP(), 1);
    }
}

}  // namespace
