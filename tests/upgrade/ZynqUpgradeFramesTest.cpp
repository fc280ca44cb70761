/*
 * Tests the builder of the 1047-byte upgrade request. The request is the head 0x95 0x30 0x01, the
 * declared size as 4 big-endian bytes, a 16-byte digest, then the first 1024 bytes of the
 * firmware, zero-filled when shorter and cut off when longer. The declared size is passed apart
 * from the bytes handed in and never checked against them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/upgrade/ZynqUpgradeFrames.h"

using kestrine::ZynqUpgradeFrames;
using Bytes = std::vector<uint8_t>;

namespace {

// The builder copies these 16 bytes as given and computes nothing from them.
const uint8_t kDigest[16] = {0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76,
                             0xb9, 0x71, 0x9d, 0x91, 0x10, 0x17, 0xc5, 0x92};

Bytes pattern(size_t size) {
    Bytes out(size);
    // Byte i is the low 8 bits of i * 7 + 3, so byte 0 is 3 and byte 37 is 262, which gives 6.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

TEST(ZynqUpgradeFramesTest, RequestOfAFiveByteFirmware) {
    const Bytes firmware = {'h', 'e', 'l', 'l', 'o'};
    const Bytes request =
        ZynqUpgradeFrames::UpgradeRequest(5, kDigest, firmware.data(), firmware.size());
    const Bytes start = {0x95, 0x30, 0x01, 0x00, 0x00, 0x00, 0x05,                    // size
                         0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76, 0xb9, 0x71,  // digest
                         0x9d, 0x91, 0x10, 0x17, 0xc5, 0x92,                          //
                         'h',  'e',  'l',  'l',  'o'};
    ASSERT_EQ(request.size(), 1047u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + start.size()), start);
    // Everything after the 5 firmware bytes is zero fill up to 1047.
    EXPECT_EQ(Bytes(request.begin() + start.size(), request.end()), Bytes(1047 - start.size(), 0));
}

TEST(ZynqUpgradeFramesTest, HeadIsTheFirstKilobyteZeroFilled) {
    const struct {
        uint32_t size;
        size_t head;  // bytes of the firmware handed in
        Bytes size_bytes;
    } cases[] = {
        {1024, 1024, {0x00, 0x00, 0x04, 0x00}},
        {300 * 1024, 2000, {0x00, 0x04, 0xB0, 0x00}},
        {0x01020304, 1023, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes firmware = pattern(c.head);
        const Bytes request =
            ZynqUpgradeFrames::UpgradeRequest(c.size, kDigest, firmware.data(), firmware.size());
        ASSERT_EQ(request.size(), 1047u);
        EXPECT_EQ(Bytes(request.begin() + 3, request.begin() + 7), c.size_bytes);
        EXPECT_EQ(Bytes(request.begin() + 7, request.begin() + 23), Bytes(kDigest, kDigest + 16));
        Bytes head = pattern(std::min<size_t>(c.head, 1024));
        head.resize(1024, 0);
        EXPECT_EQ(Bytes(request.begin() + 23, request.end()), head);
    }
}

}  // namespace
