/*
 * Tests HIDIdentity's standalone functions. IsCandidate decides which devices to ask, and Request
 * gives the bytes sent to them. VersionText turns a BIOS version number into text, and FillRecord
 * fills a ts_UsbDeviceInfo from an answer. answer() builds replies as a device does: a fixed
 * header, then JSON, then zero padding. With these, FillRecord is run on well-formed, odd and
 * broken JSON and on oversized texts, and the record is checked field by field and as raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/devices/HIDIdentity.h"

using kestrine::HIDIdentity;
using Bytes = std::vector<uint8_t>;

namespace {

// An identity answer as the device sends it: header, status, JSON, zero-padded to 1024 bytes.
Bytes answer(const std::string& json) {
    // The zero padding after the JSON means the parser has to stop at the end of the object, not
    // at the end of the buffer.
    Bytes out = {'F', 'D', 'T', 'H', 0x45, 0x62, 0x62, 0x02, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    out.insert(out.end(), json.begin(), json.end());
    out.resize(1024, 0);
    return out;
}

// Reads a fixed-size char field up to its first zero or its full size, so an unterminated field
// never runs into the next one.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

TEST(HIDIdentityTest, OnlyTheMakersDevicesWithASerialAreAsked) {
    const struct {
        unsigned short vendor;
        unsigned short product;
        const wchar_t* serial;
        bool asked;
    } cases[] = {
        {0x1703, 0x0005, L"A1", true},  {0x1703, 0x0105, L"A1", true},
        {0x1703, 0x0105, L"", false},   {0x1703, 0x0005, nullptr, false},
        {0x1703, 0x0006, L"A1", false}, {0x1704, 0x0005, L"A1", false},
        {0x0000, 0x0000, L"A1", false},
    };
    // Only vendor 0x1703 with product 0x0005 or 0x0105 and a non-empty serial is asked; an empty
    // or null serial rules a device out.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.vendor) + ":" + std::to_string(c.product));
        EXPECT_EQ(HIDIdentity::IsCandidate(c.vendor, c.product, c.serial), c.asked);
    }
}

TEST(HIDIdentityTest, RequestBytes) {
    EXPECT_EQ(HIDIdentity::Request(),
              (Bytes{0x00, 'F', 'D', 'T', 'H', 0x5D, 0x5E, 0x62, 0x02, 0x0C, 0x00, 0x01, 0x00}));
}

TEST(HIDIdentityTest, VersionText) {
    // The text is the value's hex digits with a dot after the first, and a single digit gets a
    // leading 0: 0x105 reads "1.05", 5 reads "0.5", and -1 as 32 bits reads "f.fffffff".
    const struct {
        int value;
        const char* text;
    } cases[] = {{0x12, "1.2"}, {5, "0.5"},    {0x105, "1.05"},  {0x21, "2.1"},
                 {0, "0.0"},    {0xab, "a.b"}, {-1, "f.fffffff"}};
    for (const auto& c : cases) EXPECT_EQ(HIDIdentity::VersionText(c.value), c.text) << c.value;
}

TEST(HIDIdentityTest, RecordFromTheAnswer) {
    // BiosVersion 18 is 0x12, so the version field reads "1.2".
    const Bytes reply =
        answer(R"({"DeviceName":"Desk keyboard","ProductModel":"KB-200","Serial":"SN0042",)"
               R"("BiosVersion":18})");
    ts_UsbDeviceInfo record;
    std::memset(&record, 0, sizeof(record));
    ASSERT_TRUE(HIDIdentity::FillRecord(reply.data(), reply.size(), "/dev/hidraw3", &record));
    EXPECT_EQ(record.type, USB_DEV_HID);
    EXPECT_EQ(field(record.name, sizeof(record.name)), "Desk keyboard");
    EXPECT_EQ(field(record.model, sizeof(record.model)), "KB-200");
    EXPECT_EQ(field(record.serial, sizeof(record.serial)), "SN0042");
    EXPECT_EQ(field(record.version, sizeof(record.version)), "1.2");
    EXPECT_EQ(field(record.path, sizeof(record.path)), "/dev/hidraw3");
    // The record as bytes: the host reads it at fixed offsets.
    const auto* raw = reinterpret_cast<const char*>(&record);
    // Name and path must sit at bytes 20 and 134, and byte 302 must stay zero.
    EXPECT_EQ(std::string(raw + 20, 13), "Desk keyboard");
    EXPECT_EQ(std::string(raw + 134, 12), "/dev/hidraw3");
    EXPECT_EQ(raw[302], 0);
}

TEST(HIDIdentityTest, AnswersOfEveryShape) {
    // Bytes before the first brace are skipped. Members that are missing or of another kind leave
    // the name empty and the version "0.0", while a number as name is written as its text.
    // Non-JSON, a non-object, cut JSON, no bytes at all or 1000 open brackets make FillRecord
    // return false and leave the record as zeroed.
    const struct {
        const char* what;
        Bytes reply;
        bool filled;
        const char* name;
        const char* version;
    } cases[] = {
        {"bytes before the JSON",
         [] {
             Bytes b = {'x', 'y', 0};
             const std::string json = R"({"DeviceName":"A","BiosVersion":5})";
             b.insert(b.end(), json.begin(), json.end());
             return b;
         }(),
         true, "A", "0.5"},
        {"members missing", answer("{}"), true, "", "0.0"},
        {"members of other kinds", answer(R"({"DeviceName":[1],"BiosVersion":"x"})"), true, "",
         "0.0"},
        {"number as name", answer(R"({"DeviceName":7})"), true, "7", "0.0"},
        {"not JSON", answer("DeviceName=A"), false, "", ""},
        {"JSON not an object", answer("[1,2]"), false, "", ""},
        {"cut JSON", answer(R"({"DeviceName":"A")"), false, "", ""},
        {"nothing", Bytes(), false, "", ""},
        {"deep nesting", answer(std::string(1000, '[')), false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts_UsbDeviceInfo record;
        std::memset(&record, 0, sizeof(record));
        EXPECT_EQ(HIDIdentity::FillRecord(c.reply.data(), c.reply.size(), "p", &record), c.filled);
        EXPECT_EQ(field(record.name, sizeof(record.name)), c.name);
        EXPECT_EQ(field(record.version, sizeof(record.version)), c.version);
    }
}

TEST(HIDIdentityTest, LongTextsAreCutToTheirFields) {
    // The 300-character texts and the 200-character path come out as 41, 31, 39 and 167
    // characters, and the reserved bytes stay zero, so no copy overruns its field.
    const std::string long_text(300, 'n');
    const Bytes reply = answer(R"({"DeviceName":")" + long_text + R"(","ProductModel":")" +
                               long_text + R"(","Serial":")" + long_text + R"("})");
    ts_UsbDeviceInfo record;
    std::memset(&record, 0, sizeof(record));
    ASSERT_TRUE(
        HIDIdentity::FillRecord(reply.data(), reply.size(), std::string(200, 'p'), &record));
    EXPECT_EQ(field(record.name, sizeof(record.name)), std::string(41, 'n'));
    EXPECT_EQ(field(record.model, sizeof(record.model)), std::string(31, 'n'));
    EXPECT_EQ(field(record.serial, sizeof(record.serial)), std::string(39, 'n'));
    EXPECT_EQ(field(record.path, sizeof(record.path)), std::string(167, 'p'));
    EXPECT_EQ(record.reserved[0], 0);
    EXPECT_EQ(record.reserved[1], 0);
}

}  // namespace
