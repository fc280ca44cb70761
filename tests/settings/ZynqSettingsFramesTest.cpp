/*
 * Pins the byte layout of each settings request built by ZynqSettingsFrames, the answer to its
 * authentication challenge, and the text checks of ZynqSettingsFrames and SettingsText. Each
 * request is compared with a hand-written byte vector, and SCOPED_TRACE names the case, so any
 * change in field order, padding or width shows where it happened. The challenge answer is
 * compared with fixed hex results and must come back empty for a challenge or key it cannot use.
 * The field tests fix which serial numbers, IPv4 addresses and MAC addresses are accepted, and
 * show that fixed-width text fields stop at their end or at their first zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/settings/SettingsText.h"
#include "Kestrine/settings/ZynqSettingsFrames.h"

using kestrine::SettingsText;
using Frames = kestrine::ZynqSettingsFrames;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes head by value so the result is built on that copy and returned.
Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(ZynqSettingsFramesTest, RequestsAreTheExactBytesOfTheProtocol) {
    const uint8_t ip[4] = {192, 168, 1, 10};
    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gateway[4] = {192, 168, 1, 1};
    const uint8_t dns1[4] = {8, 8, 8, 8};
    const uint8_t dns2[4] = {114, 114, 114, 114};
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const uint8_t aging[4] = {1, 2, 3, 4};
    // Only the first two bytes and the last one are set, so the name has zeros in between and no
    // closing zero. The request must carry all 32 bytes exactly as given.
    uint8_t name[32] = {'K', 'B'};
    name[31] = 'z';
    Bytes name_request = {0x95, 0x28, 0x13};
    name_request.insert(name_request.end(), name, name + 32);

    struct Case {
        const char* what;
        Bytes got;
        Bytes want;
    };
    // Network writes the mode byte, then the five addresses in argument order, four bytes each.
    // The serial field is the text plus one zero, which makes ten bytes for nine characters.
    // ProductId(258) becomes the four big-endian bytes 00 00 01 02, since 258 is 0x0102.
    const Case cases[] = {
        {"authentication", Frames::AuthRequest(), {0x95, 0x27, 0x01}},
        {"info", Frames::GetDeviceInfo(), {0x95, 0x28, 0x01}},
        {"state", Frames::GetDeviceState(), {0x95, 0x28, 0x02}},
        {"log", Frames::GetDeviceLog(), {0x95, 0x28, 0x04}},
        {"network",
         Frames::Network(1, ip, mask, gateway, dns1, dns2),
         {0x95, 0x28, 0x12, 0x01, 0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00,
          0xC0, 0xA8, 0x01, 0x01, 0x08, 0x08, 0x08, 0x08, 0x72, 0x72, 0x72, 0x72}},
        {"mac", Frames::Mac(mac), {0x95, 0x28, 0x11, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"serial", Frames::SerialNumber("AB1234567"),
         concat({0x95, 0x28, 0x10}, bytes(std::string("AB1234567", 10)))},
        {"short model padded to ten bytes",
         Frames::Model("M1"),
         {0x95, 0x28, 0x14, 'M', '1', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"twelve-character model", Frames::Model("KB-100-PRO-X"),
         concat({0x95, 0x28, 0x14}, bytes(std::string("KB-100-PRO-X", 13)))},
        {"name", Frames::Name(name), name_request},
        {"product id", Frames::ProductId(258), {0x95, 0x28, 0x23, 0x00, 0x00, 0x01, 0x02}},
        {"reboot", Frames::Reboot(), {0x95, 0x59, 0x01, 0x01}},
        {"save", Frames::Save(), {0x95, 0x59, 0x02, 0x01}},
        {"normal mode", Frames::NormalMode(), {0x95, 0x59, 0x80, 0x00}},
        {"aging mode", Frames::AgingMode(aging), {0x95, 0x59, 0x80, 0x01, 1, 2, 3, 4}},
        {"test mode", Frames::TestMode(), {0x95, 0x59, 0x80, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
    // Twelve characters plus a closing zero make 13 bytes, and with the three leading bytes that
    // gives 16. A model longer than ten characters is therefore not cut to ten.
    EXPECT_EQ(Frames::Model("KB-100-PRO-X").size(), 16u);
}

TEST(ZynqSettingsFramesTest, ChallengeAnswerIsTheHexOfOneCipherBlock) {
    const std::string key = Frames::kDefaultAuthKey;
    // Values from an independent AES-128-CBC implementation, key and IV both the key.
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The eight challenge bytes followed by eight zeros, which is the padded form of eight.
    const uint8_t padded[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t sixteen[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bytes short_answer = Frames::AuthAnswer(eight, sizeof(eight), key);
    EXPECT_EQ(short_answer, concat({0x95, 0x27, 0x03}, bytes("4510FD698C8BA105DC942D6677C33BD1")));
    EXPECT_EQ(Frames::AuthAnswer(padded, sizeof(padded), key), short_answer)
        << "a short challenge is zero-padded to one block";
    EXPECT_EQ(Frames::AuthAnswer(sixteen, sizeof(sixteen), key),
              concat({0x95, 0x27, 0x03}, bytes("7CA83856F2925888A9C19BB8A4A4E50C")));

    const uint8_t seventeen[17] = {};
    // A challenge longer than 16 bytes, an empty challenge and a 9-character key each give an
    // empty vector instead of a frame.
    EXPECT_TRUE(Frames::AuthAnswer(seventeen, sizeof(seventeen), key).empty())
        << "longer than one block";
    EXPECT_TRUE(Frames::AuthAnswer(eight, 0, key).empty());
    EXPECT_TRUE(Frames::AuthAnswer(eight, sizeof(eight), "short key").empty());
    // A different 16-character key must change the result, which shows the key is actually used.
    EXPECT_NE(Frames::AuthAnswer(eight, sizeof(eight), "0123456789abcdef"), short_answer);
}

TEST(ZynqSettingsFramesTest, FieldChecks) {
    struct Case {
        std::string text;
        bool serial;
    };
    // Serial numbers of 9 to 32 characters pass, while 8 and 33 characters fail. A dash fails even
    // at an accepted length of ten.
    for (const Case& c : {Case{"ABCD1234", false}, Case{"ABCD12345", true},
                          Case{"ABCD123456", true}, Case{std::string(32, 'a'), true},
                          Case{std::string(33, 'a'), false}, Case{"ABCD-12345", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Frames::IsSerialNumber(c.text), c.serial);
    }

    struct Address {
        const char* text;
        bool valid;
    };
    // An address needs four dot-separated parts from 0 to 255 and nothing around them. IsIpv4 and
    // ParseIpv4 must agree on every text.
    for (const Address& a :
         {Address{"192.168.1.255", true}, Address{"192.168.1.256", false}, Address{"0.0.0.0", true},
          Address{"10.0.0", false}, Address{"", false}, Address{"10.0.0.5 ", false}}) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(SettingsText::IsIpv4(a.text), a.valid);
        uint8_t octets[4] = {};
        EXPECT_EQ(SettingsText::ParseIpv4(a.text, octets), a.valid);
    }
    uint8_t octets[4] = {};
    ASSERT_TRUE(SettingsText::ParseIpv4("10.0.0.5", octets));
    EXPECT_EQ(Bytes(octets, octets + 4), (Bytes{10, 0, 0, 5}));

    // Only six upper-case hex pairs joined by dashes pass. Lower case, colons and five pairs are
    // refused.
    for (const Address& m :
         {Address{"00-1A-2B-3C-4D-5E", true}, Address{"00-1a-2b-3c-4d-5e", false},
          Address{"00:1A:2B:3C:4D:5E", false}, Address{"00-1A-2B-3C-4D", false}}) {
        SCOPED_TRACE(m.text);
        uint8_t mac[6] = {};
        EXPECT_EQ(SettingsText::ParseMac(m.text, mac), m.valid);
    }
    uint8_t mac[6] = {};
    ASSERT_TRUE(SettingsText::ParseMac("00-1A-2B-3C-4D-5E", mac));
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

TEST(ZynqSettingsFramesTest, FixedFieldsAreNeverReadPastTheirEnd) {
    const char full[4] = {'a', 'b', 'c', 'd'};
    // With no zero in the array, all four characters are taken and nothing past the array is read.
    EXPECT_EQ(SettingsText::Field(full), "abcd");
    const char shorter[4] = {'a', 0, 'c', 'd'};
    // A zero at index 1 ends the field there, even though later bytes are not zero.
    EXPECT_EQ(SettingsText::Field(shorter), "a");
}

}  // namespace
