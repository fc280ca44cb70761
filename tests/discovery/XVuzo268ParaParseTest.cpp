/*
 * Checks XVuzo268ParaParse, which takes a binary Vuzo268 answer and reads fields at fixed offsets.
 * Answer builds one answer with a known value in every field. The TextField and NumberField tables
 * give each getter its expected value and its end, the number of bytes that must be held for the
 * field to be read. ExpectFields uses that end to check that a copy of any length shows each field
 * only when it is whole, and empty text or zero otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/discovery/XVuzo268ParaParse.h"

namespace {

// Reaches the protected flags word.
class Parser : public XVuzo268ParaParse {
public:
    using XVuzo268ParaParse::extFuncFlag;
};

// Layout by offset: 0-1 identify, 2 addition identify, 3 crc, 4-7 code, 8-15 name, 16-21 three
// big-endian types, 22-35 versions, 36-39 language, 40-41 protocols, 48-63 MD5, 64-77 IP, mask and
// MAC, 80-99 four-byte addition length, gateway and three ports, 100-123 model, 123-126 flags.
std::vector<uint8_t> Answer(size_t size = 128) {
    std::vector<uint8_t> a(size, 0);
    const uint8_t head[] = {0xFD, 0xBA, 0x07, 0x5C};
    std::memcpy(&a[0], head, 4);
    std::memcpy(&a[4], "C0DE", 4);
    // The NUL inside the name is kept: GetDeviceName returns all 8 bytes.
    std::memcpy(&a[8], "Cam\0Gate", 8);
    const uint8_t types[] = {0x01, 0x02, 0xAB, 0xCD, 0xFF, 0xFE};
    std::memcpy(&a[16], types, 6);
    const uint8_t versions[] = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 255, 0, 1, 2};
    std::memcpy(&a[22], versions, sizeof versions);
    std::memcpy(&a[36], "enUS", 4);
    a[40] = 3;
    a[41] = 4;
    for (int i = 0; i < 16; ++i) a[48 + i] = static_cast<uint8_t>(0xF0 + i);
    const uint8_t network[] = {10, 1, 2, 3, 255, 255, 0, 0, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(&a[64], network, sizeof network);
    const uint8_t tail[] = {0x00, 0x00, 0x00, 0x14, 10,   1,    0,    1,    0x00, 0x00,
                            0x75, 0x30, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x02, 0x2A};
    std::memcpy(&a[80], tail, sizeof tail);
    std::memcpy(&a[100], "VZ-268-PRO", 10);
    a[123] = 0x41;  // the model's last byte and the flags' most significant byte
    a[124] = 0x22;
    a[125] = 0x33;
    // Byte 126 sets the state: 0x0C has bits 2 and 3 set, and the lowest, bit 2, is reported.
    a[126] = 0x0C;
    return a;
}

bool ParseBytes(XVuzo268ParaParse& parse, const std::vector<uint8_t>& bytes) {
    return parse.Parse(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

struct TextField {
    std::string (XVuzo268ParaParse::*getter)() const;
    const char* name;
    // One past the field's last byte; a copy holding fewer bytes must read as empty.
    size_t end;
    std::string expected;
};

struct NumberField {
    // A plain function wrapping the getter, since the getters return integers of different types.
    uint32_t (*read)(const Parser&);
    const char* name;
    size_t end;
    uint32_t expected;
};

const TextField kTextFields[] = {
    {&XVuzo268ParaParse::GetOnlyCode, "GetOnlyCode", 8, "C0DE"},
    {&XVuzo268ParaParse::GetDeviceName, "GetDeviceName", 16, std::string("Cam\0Gate", 8)},
    {&XVuzo268ParaParse::GetHardwareVersion, "GetHardwareVersion", 28, "1.2.3.4.5.6"},
    {&XVuzo268ParaParse::GetSoftWareVersion, "GetSoftWareVersion", 32, "10.20.30.40"},
    {&XVuzo268ParaParse::GetBuildVersion, "GetBuildVersion", 36, "255.0.1.2"},
    {&XVuzo268ParaParse::GetLanguageVersion, "GetLanguageVersion", 40, "enUS"},
    {&XVuzo268ParaParse::GetMD5Encrypt, "GetMD5Encrypt", 64,
     "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"},
    {&XVuzo268ParaParse::GetIPAddr, "GetIPAddr", 68, "10.1.2.3"},
    {&XVuzo268ParaParse::GetSubnetMask, "GetSubnetMask", 72, "255.255.0.0"},
    {&XVuzo268ParaParse::GetMACAddr, "GetMACAddr", 78, "00-1A-2B-3C-4D-5E"},
    {&XVuzo268ParaParse::GetGateway, "GetGateway", 88, "10.1.0.1"},
    {&XVuzo268ParaParse::GetProductModel, "GetProductModel", 124,
     std::string("VZ-268-PRO") + std::string(13, '\0') + "\x41"},
};

// Multi-byte numbers are big-endian: 0x00 0x00 0x75 0x30 gives port 30000, and the flag bytes 0x41
// 0x22 0x33 0x0C give 0x4122330C.
const NumberField kNumberFields[] = {
    {[](const Parser& p) -> uint32_t { return p.ackIdentify(); }, "ackIdentify", 2, 0xFDBA},
    {[](const Parser& p) -> uint32_t { return p.GetAdditionIdentify(); }, "GetAdditionIdentify", 3,
     0x07},
    {[](const Parser& p) -> uint32_t { return p.GetCrc(); }, "GetCrc", 4, 0x5C},
    {[](const Parser& p) -> uint32_t { return p.GetDeviceType(); }, "GetDeviceType", 18, 0x0102},
    {[](const Parser& p) -> uint32_t { return p.GetReserveType(); }, "GetReserveType", 20, 0xABCD},
    {[](const Parser& p) -> uint32_t { return p.GetProductType(); }, "GetProductType", 22, 0xFFFE},
    {[](const Parser& p) -> uint32_t { return p.GetVideoCommunicaProtocol(); },
     "GetVideoCommunicaProtocol", 41, 3},
    {[](const Parser& p) -> uint32_t { return p.GetManageCommunicaProtocol(); },
     "GetManageCommunicaProtocol", 42, 4},
    {[](const Parser& p) { return p.GetAdditionLength(); }, "GetAdditionLength", 84, 20},
    {[](const Parser& p) { return p.GetPrivateProtocolPort(); }, "GetPrivateProtocolPort", 92,
     30000},
    {[](const Parser& p) { return p.GetHttpPort(); }, "GetHttpPort", 96, 80},
    {[](const Parser& p) { return p.GetRtspPort(); }, "GetRtspPort", 100, 554},
    {[](const Parser& p) { return p.extFuncFlag(); }, "extFuncFlag", 127, 0x4122330C},
};

void ExpectFields(const Parser& parse, size_t held) {
    for (const TextField& f : kTextFields) {
        EXPECT_EQ((parse.*f.getter)(), held >= f.end ? f.expected : "")
            << f.name << " of " << held << " bytes";
    }
    for (const NumberField& f : kNumberFields) {
        EXPECT_EQ(f.read(parse), held >= f.end ? f.expected : 0u)
            << f.name << " of " << held << " bytes";
    }
    // The state needs byte 126, so it shows only once 127 bytes are held.
    EXPECT_EQ(parse.GetDeviceStateQueue(), held >= 127 ? VUZO268_STATE_BIT2 : VUZO268_STATE_NONE)
        << held;
}

TEST(XVuzo268ParaParse, ReadsEveryFieldOfAnAnswer) {
    // A 148-byte answer reads the same fields; its 20 extra zero bytes change nothing.
    for (size_t size : {128, 148}) {
        Parser parse;
        ASSERT_TRUE(ParseBytes(parse, Answer(size))) << size;
        ExpectFields(parse, size);
    }
}

TEST(XVuzo268ParaParse, StateIsTheLowestOfFiveBits) {
    // Only bits 0 to 4 count, and the lowest set one wins: 0x18 gives bit 3 and 0xA2 gives bit 1.
    // 0x20 and 0xE0 set only higher bits and give none.
    const struct {
        uint8_t byte;
        te_Vuzo268State state;
    } cases[] = {
        {0x0C, VUZO268_STATE_BIT2}, {0x00, VUZO268_STATE_NONE}, {0x01, VUZO268_STATE_BIT0},
        {0x10, VUZO268_STATE_BIT4}, {0x18, VUZO268_STATE_BIT3}, {0xFF, VUZO268_STATE_BIT0},
        {0x20, VUZO268_STATE_NONE}, {0xE0, VUZO268_STATE_NONE}, {0xA2, VUZO268_STATE_BIT1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> answer = Answer();
        answer[126] = c.byte;
        Parser parse;
        ASSERT_TRUE(ParseBytes(parse, answer));
        EXPECT_EQ(parse.GetDeviceStateQueue(), c.state) << int(c.byte);
    }
}

TEST(XVuzo268ParaParse, ForeignIdentifyFailsButKeepsTheCopy) {
    std::vector<uint8_t> answer = Answer();
    // A second identify byte of 0xBB makes Parse fail, yet the bytes are still held and readable.
    answer[1] = 0xBB;
    Parser parse;
    EXPECT_FALSE(ParseBytes(parse, answer));
    EXPECT_EQ(parse.ackIdentify(), 0xFDBB);
    EXPECT_EQ(parse.GetMACAddr(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(parse.GetHardwareVersion(), "1.2.3.4.5.6");
}

TEST(XVuzo268ParaParse, AbsentAnswerGivesEmptyResults) {
    std::vector<uint8_t> zero_first = Answer();
    // A zero first byte counts as no answer at all: every field reads as if nothing had been
    // parsed.
    zero_first[0] = 0;
    Parser never_parsed;
    Parser zero;
    EXPECT_FALSE(ParseBytes(zero, zero_first));
    ExpectFields(never_parsed, 0);
    ExpectFields(zero, 0);
}

TEST(XVuzo268ParaParse, ShortCopiesAreNeverReadPastTheirEnd) {
    const std::vector<uint8_t> whole = Answer();
    for (size_t len = 1; len < whole.size(); ++len) {
        // An exact-size copy: a read past it is a sanitizer report.
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + len);
        Parser parse;
        // Two bytes, the identify, are enough for Parse to succeed; every field past the copy's
        // end reads empty.
        EXPECT_EQ(ParseBytes(parse, prefix), len >= 2) << len;
        ExpectFields(parse, len);
    }
}

TEST(XVuzo268ParaParse, RefusedInputChangesNothing) {
    const std::vector<uint8_t> answer = Answer();
    Parser parse;
    ASSERT_TRUE(ParseBytes(parse, answer));
    // Null data and zero or negative lengths are refused and leave the earlier answer readable.
    EXPECT_FALSE(parse.Parse(nullptr, 128));
    EXPECT_FALSE(parse.Parse(reinterpret_cast<const char*>(answer.data()), 0));
    EXPECT_FALSE(parse.Parse(reinterpret_cast<const char*>(answer.data()), -1));
    ExpectFields(parse, 128);
}

TEST(XVuzo268ParaParse, CopiesOwnTheirAnswer) {
    Parser original;
    ASSERT_TRUE(ParseBytes(original, Answer()));
    Parser copy(original);
    Parser assigned;
    assigned = original;
    {
        // A copy outlives the parser it came from.
        Parser temporary;
        ASSERT_TRUE(ParseBytes(temporary, Answer(148)));
        // Assignment from a parser about to be destroyed must leave assigned holding its own 148
        // bytes.
        assigned = temporary;
    }
    std::vector<uint8_t> other = Answer();
    // Changing the original's IP afterwards must show in the original only.
    other[64] = 172;
    ASSERT_TRUE(ParseBytes(original, other));
    EXPECT_EQ(original.GetIPAddr(), "172.1.2.3");
    ExpectFields(copy, 128);
    ExpectFields(assigned, 148);
}

}  // namespace
