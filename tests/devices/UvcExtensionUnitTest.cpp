// The walk through a camera's USB descriptors for the maker's extension unit, and the identity
// texts read from it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Kestrine/devices/UvcExtensionUnit.h"

using kestrine::FindUvcExtensionUnit;
using kestrine::kUvcMakerUnitGuid;
using kestrine::UvcDescriptorWalk;
using Bytes = std::vector<uint8_t>;

namespace {

const std::array<uint8_t, 16> kOtherGuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Builds a nine-byte interface descriptor whose first byte is its length; the cases pass subclass
// 1 for the control interface and 2 for a streaming one, and only units after a control interface
// are expected to be found.
Bytes Interface(uint8_t number, uint8_t subclass) {
    return {9, 0x04, number, 0, 1, 0x0E, subclass, 0, 0};
}

// Builds a 27-byte extension unit: four header bytes, the 16-byte GUID and seven trailing bytes,
// so 4 + 16 + 7 matches the 27 in its length byte. Index 21 is the second trailing byte, which the
// pins case overwrites.
Bytes Unit(uint8_t id, const std::array<uint8_t, 16>& guid) {
    Bytes d = {27, 0x24, 0x06, id};
    d.insert(d.end(), guid.begin(), guid.end());
    d.insert(d.end(), {4, 1, 2, 2, 0x20, 0x07, 0});
    return d;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    // A device descriptor and a configuration header in front, as sysfs has them.
    Bytes out = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xD3, 0x12, 0x22, 0x43, 0x00, 0x01,
                 1,  2,    3,    1,    9,    0x02, 0,    0,    2,    1,    0,    0x80, 0xFA};
    // Parts follow the 27 header bytes in the order given, so a unit later in the list is also
    // later in the walk.
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// With interface_number -1 any control interface counts and the last matching unit wins (20 over
// 4); with 0, unit 9 in interface 2 is passed over and 4 is returned. A zero length, a length past
// the end, a unit too short, or pins that cannot fit all yield Malformed rather than NoUnit.
TEST(UvcExtensionUnitTest, FindsTheLastUnitOfTheMakerInTheControlInterface) {
    Bytes lying = Unit(17, kUvcMakerUnitGuid);
    lying[0] = 40;  // beyond the end
    Bytes short_unit = Unit(17, kUvcMakerUnitGuid);
    short_unit[0] = 20;  // shorter than any extension unit
    short_unit.resize(20);
    Bytes many_pins = Unit(17, kUvcMakerUnitGuid);
    many_pins[21] = 200;  // pins beyond its length
    const struct {
        const char* name;
        Bytes descriptors;
        int interface_number;
        UvcDescriptorWalk walk;
        int unit;
    } cases[] = {
        {"one unit", Join({Interface(0, 1), Unit(17, kUvcMakerUnitGuid)}), -1,
         UvcDescriptorWalk::Found, 17},
        {"two units: the later",
         Join({Interface(0, 1), Unit(4, kUvcMakerUnitGuid), Unit(20, kUvcMakerUnitGuid)}), -1,
         UvcDescriptorWalk::Found, 20},
        {"another maker's unit after it",
         Join({Interface(0, 1), Unit(17, kUvcMakerUnitGuid), Unit(18, kOtherGuid)}), -1,
         UvcDescriptorWalk::Found, 17},
        {"only another maker's unit", Join({Interface(0, 1), Unit(18, kOtherGuid)}), -1,
         UvcDescriptorWalk::NoUnit, -1},
        {"no interface before it", Join({Unit(17, kUvcMakerUnitGuid)}), -1,
         UvcDescriptorWalk::NoUnit, -1},
        {"in a streaming interface", Join({Interface(1, 2), Unit(17, kUvcMakerUnitGuid)}), -1,
         UvcDescriptorWalk::NoUnit, -1},
        {"in the interface asked for",
         Join({Interface(0, 1), Unit(4, kUvcMakerUnitGuid), Interface(2, 1),
               Unit(9, kUvcMakerUnitGuid)}),
         0, UvcDescriptorWalk::Found, 4},
        {"empty", Bytes{}, -1, UvcDescriptorWalk::NoUnit, -1},
        {"length beyond the end", Join({Interface(0, 1), lying}), -1, UvcDescriptorWalk::Malformed,
         -1},
        {"length zero", Join({Interface(0, 1), Bytes{0, 0x24, 0x06}}), -1,
         UvcDescriptorWalk::Malformed, -1},
        {"one byte left", Join({Interface(0, 1), Unit(17, kUvcMakerUnitGuid), Bytes{9}}), -1,
         UvcDescriptorWalk::Malformed, -1},
        {"short unit", Join({Interface(0, 1), short_unit}), -1, UvcDescriptorWalk::Malformed, -1},
        {"pins beyond the unit", Join({Interface(0, 1), many_pins}), -1,
         UvcDescriptorWalk::Malformed, -1},
        {"short interface", Join({Bytes{5, 0x04, 0, 0, 1}}), -1, UvcDescriptorWalk::Malformed, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xEE is a sentinel: the cases expect the unit to be written only when the walk reports
        // Found, and left unchanged otherwise.
        uint8_t unit = 0xEE;
        // Only the bytes given are readable: a copy of exactly their size.
        const Bytes exact = c.descriptors;
        EXPECT_EQ(FindUvcExtensionUnit(exact.data(), exact.size(), kUvcMakerUnitGuid,
                                       c.interface_number, &unit),
                  c.walk);
        EXPECT_EQ(unit, c.unit < 0 ? 0xEE : c.unit);
    }
}

// The field is 32 bytes: 32 'A's give 31, keeping the last byte as room for a terminator, and the
// text stops at the first zero even with bytes after it, as "AB\0CD" giving "AB" shows.
TEST(UvcExtensionUnitTest, IdentityTextsEndAtTheFirstZeroAndKeepRoomForIt) {
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"padded", std::string("KC-U100") + std::string(25, '\0'), "KC-U100"},
        {"full field", std::string(32, 'A'), std::string(31, 'A')},
        {"zero inside", std::string("AB\0CD", 5) + std::string(27, '\0'), "AB"},
        {"all zero", std::string(32, '\0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kestrine::UvcIdentityText(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                            c.bytes.size()),
                  c.text);
    }
    // A null pointer with length zero gives an empty text.
    EXPECT_EQ(kestrine::UvcIdentityText(nullptr, 0), "");
}

}  // namespace
