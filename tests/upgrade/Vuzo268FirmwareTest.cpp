/*
 * Checks Vuzo268Firmware::Parse against containers built here. A container is a four-byte
 * big-endian header length, a comma-separated text header, then the data. The header starts with
 * the type "MainHeader"; its fifth field is the packet count, followed by four fields per packet.
 * The third of those four is the packet size as eight hexadecimal digits, least significant byte
 * first. ParseAll hands Parse at most kMaxHeadSize bytes together with the whole file size, so
 * sizes are checked against data that Parse never reads. Sound containers must give sizes, raw
 * fields and a total ending exactly at the file's end. Broken ones must give their own status and
 * no packets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Kestrine/upgrade/Vuzo268Firmware.h"

using kestrine::Vuzo268Firmware;
using Bytes = std::vector<uint8_t>;

namespace {

// The size field of a packet: its four bytes least significant first, as hexadecimal digits.
std::string SizeField(uint32_t size) {
    // For example, 4096 = 0x1000 gives "00100000", which Parse keeps as the field 0x00100000 and
    // reads as the size 4096.
    char text[9] = {};
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", size & 0xFF, (size >> 8) & 0xFF,
                  (size >> 16) & 0xFF, size >> 24);
    return text;
}

// A header listing packets of `sizes` (count field `count`, as text), four fields per packet.
std::string Header(const std::string& count, const std::vector<uint32_t>& sizes,
                   const std::string& type = "MainHeader") {
    // The count is passed as text, so cases can give non-numbers, blanks or overflowing digits.
    std::string text = type + ",IPC,2.6.8,20240118," + count;
    for (size_t i = 0; i < sizes.size(); ++i) {
        text += ",part" + std::to_string(i) + ",1," + SizeField(sizes[i]) + ",c0ffee";
    }
    return text;
}

// The length field, the header text, then `data` bytes.
Bytes Container(const std::string& header, size_t data, uint32_t length_field) {
    std::string text;
    // The length is written big-endian and can differ from the header's real size, to test broken
    // lengths.
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(length_field >> shift);
    text += header;
    // Data bytes vary with their position; only their number matters to Parse.
    for (size_t i = 0; i < data; ++i) text += static_cast<char>(i * 7);
    return Bytes(text.begin(), text.end());
}

// The usual case, where the length field matches the header exactly.
Bytes Container(const std::string& header, size_t data) {
    return Container(header, data, static_cast<uint32_t>(header.size()));
}

Vuzo268Firmware::Layout ParseAll(const Bytes& file) {
    // Like a caller that reads only the file's head: at most kMaxHeadSize bytes, plus the full
    // size as a separate number.
    const size_t head = std::min(file.size(), Vuzo268Firmware::kMaxHeadSize);
    // An exact-size copy, so that a read past what Parse was given is caught by the sanitizer.
    const Bytes copy(file.begin(), file.begin() + static_cast<long>(head));
    return Vuzo268Firmware::Parse(copy.data(), copy.size(), static_cast<int64_t>(file.size()));
}

// Each sound container has one, two or twelve packets, and its data size equals the sum of its
// packet sizes.
TEST(Vuzo268FirmwareTest, SoundContainersYieldTheirPackets) {
    const std::vector<uint32_t> twelve(12, 3);
    // fields holds the eight digits read as one hexadecimal number, while sizes holds them with
    // the bytes reversed.
    const struct Case {
        const char* what;
        Bytes file;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> fields;
    } cases[] = {
        {"one packet", Container(Header("1", {5}), 5), {5}, {0x05000000}},
        {"4096 and 2049",
         Container(Header("2", {4096, 2049}), 6145),
         {4096, 2049},
         {0x00100000, 0x01080000}},
        {"upper-case digits, least significant byte first",
         Container("MainHeader,a,b,c,1,d,e,FF010000,x", 511),
         {511},
         {0xFF010000}},
        {"the last packet's fourth field may be missing",
         Container("MainHeader,a,b,c,1,d,e,03000000", 3),
         {3},
         {0x03000000}},
        {"the count read as a number from its start",
         Container(Header(" 2 parts", {1, 2}), 3),
         {1, 2},
         {0x01000000, 0x02000000}},
        {"twelve packets", Container(Header("12", twelve), 36), twelve,
         std::vector<uint32_t>(12, 0x03000000)},
        {"sizes with a 0x prefix",
         Container("MainHeader,a,b,c,2,d,e,0xB80B0000,x,y,z,0X0a000000", 3010),
         {3000, 10},
         {0xB80B0000, 0x0A000000}},
    };
    // "sizes with a 0x prefix" shows both: B8 0B 00 00 read least significant first is 0x0BB8 =
    // 3000. The prefix is accepted in either case.
    for (const Case& c : cases) {
        const Vuzo268Firmware::Layout layout = ParseAll(c.file);
        EXPECT_TRUE(layout.ok()) << c.what << ": " << UpdateStateName(layout.status);
        EXPECT_EQ(layout.packet_sizes, c.sizes) << c.what;
        EXPECT_EQ(layout.size_fields, c.fields) << c.what;
        int64_t total = 0;
        for (uint32_t size : c.sizes) total += size;
        EXPECT_EQ(layout.total, total) << c.what;
        // The data must end exactly at the file's end; a byte more or less is refused below.
        EXPECT_EQ(layout.data_offset() + layout.total, static_cast<int64_t>(c.file.size()))
            << c.what;
    }
}

// Each case breaks one rule: a header length of 0, 1024 or beyond the file; the wrong type, where
// case and blanks count; a count outside 1..12 or not a number; too few fields; sizes that miss
// the data or overflow 32 bits; or a size field that isn't exactly eight hexadecimal digits after
// an optional 0x.
TEST(Vuzo268FirmwareTest, BrokenContainersAreRefusedWithTheirReason) {
    const std::string one = Header("1", {10});
    const std::string long_header = Header("1", {10}) + "," + std::string(1000, 'x');
    // The header needs more than 1023 bytes for "header length 1024" to test the limit.
    ASSERT_GT(long_header.size(), 1023u);
    const struct Case {
        const char* what;
        Bytes file;
        UpdateState status;
    } cases[] = {
        {"four bytes", Bytes{0, 0, 0, 1}, UPDATE_FILE_TOO_SMALL},
        {"header length 0", Container(one, 10, 0), UPDATE_FORMAT_ERROR},
        {"header length beyond the file", Container(one, 10, 5000), UPDATE_FORMAT_ERROR},
        {"header running past the end", Container(one, 0, static_cast<uint32_t>(one.size() + 1)),
         UPDATE_FORMAT_ERROR},
        {"header length 1024", Container(long_header, 10), UPDATE_FORMAT_ERROR},
        {"first field with a blank", Container(Header("1", {10}, "MainHeader "), 10),
         UPDATE_FIRMWARE_TYPE_ERROR},
        {"first field in other case", Container(Header("1", {10}, "mainheader"), 10),
         UPDATE_FIRMWARE_TYPE_ERROR},
        {"only the type", Container("MainHeader", 10), UPDATE_FORMAT_ERROR},
        {"count 0", Container(Header("0", {}), 10), UPDATE_FORMAT_ERROR},
        {"count 13", Container(Header("13", std::vector<uint32_t>(13, 1)), 13),
         UPDATE_FORMAT_ERROR},
        {"count not a number", Container(Header("two", {5, 5}), 10), UPDATE_FORMAT_ERROR},
        {"count -1", Container(Header("-1", {10}), 10), UPDATE_FORMAT_ERROR},
        {"huge count", Container(Header("99999999999999999999", {10}), 10), UPDATE_FORMAT_ERROR},
        {"fields for one packet of two", Container(Header("2", {10}), 10), UPDATE_FORMAT_ERROR},
        {"sizes short of the data", Container(one, 11), UPDATE_FORMAT_ERROR},
        {"sizes beyond the data", Container(one, 9), UPDATE_FORMAT_ERROR},
        {"sizes adding up past 32 bits", Container(Header("2", {0xFFFFFFFFu, 11}), 10),
         UPDATE_FORMAT_ERROR},
        {"seven digits", Container("MainHeader,a,b,c,1,d,e,0a00000", 10), UPDATE_FORMAT_ERROR},
        {"nine digits", Container("MainHeader,a,b,c,1,d,e,0a0000000", 10), UPDATE_FORMAT_ERROR},
        {"a prefix", Container("MainHeader,a,b,c,1,d,e,0x0a0000", 10), UPDATE_FORMAT_ERROR},
        {"a prefix and seven digits", Container("MainHeader,a,b,c,1,d,e,0x0a00000", 10),
         UPDATE_FORMAT_ERROR},
        {"a prefix and nine digits", Container("MainHeader,a,b,c,1,d,e,0x0a0000000", 10),
         UPDATE_FORMAT_ERROR},
        {"a prefix alone", Container("MainHeader,a,b,c,1,d,e,0x", 10), UPDATE_FORMAT_ERROR},
        {"x without the 0", Container("MainHeader,a,b,c,1,d,e,x0a000000", 10), UPDATE_FORMAT_ERROR},
        {"a prefix behind a digit", Container("MainHeader,a,b,c,1,d,e,00x0a000000", 10),
         UPDATE_FORMAT_ERROR},
        {"not hexadecimal behind a prefix", Container("MainHeader,a,b,c,1,d,e,0x0g000000", 10),
         UPDATE_FORMAT_ERROR},
        {"not hexadecimal", Container("MainHeader,a,b,c,1,d,e,0g000000", 10), UPDATE_FORMAT_ERROR},
        {"an empty packet", Container(Header("2", {0, 10}), 10), UPDATE_FORMAT_ERROR},
    };
    for (const Case& c : cases) {
        const Vuzo268Firmware::Layout layout = ParseAll(c.file);
        EXPECT_EQ(layout.status, c.status) << c.what << ": " << UpdateStateName(layout.status);
        // A refused layout carries no packet sizes, whatever the reason.
        EXPECT_TRUE(layout.packet_sizes.empty()) << c.what;
    }
}

// Parse must not trust a header length larger than the bytes it was handed. Here the header is cut
// after 12 bytes, and null with length 0 is refused the same way.
TEST(Vuzo268FirmwareTest, AHeadShorterThanTheHeaderIsRefused) {
    const Bytes file = Container(Header("1", {10}), 10);
    // The caller could read only part of the header.
    const Bytes head(file.begin(), file.begin() + 12);
    EXPECT_EQ(
        Vuzo268Firmware::Parse(head.data(), head.size(), static_cast<int64_t>(file.size())).status,
        UPDATE_FORMAT_ERROR);
    EXPECT_EQ(Vuzo268Firmware::Parse(nullptr, 0, 100).status, UPDATE_FORMAT_ERROR);
}

}  // namespace
