/*
 * Tests for the ZynqProtocol discovery constants and the check that tells a device's reply apart
 * from other datagrams. The request is exactly 13 bytes with no terminator. A reply counts only
 * when it starts with the 9-byte prefix "I`m here!". Extra bytes after the prefix are allowed, and
 * a shorter, different or differently-cased start is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/discovery/ZynqProtocol.h"

using kestrine::ZynqProtocol;

namespace {

TEST(ZynqProtocol, RequestIsThirteenBytesWithoutTerminator) {
    EXPECT_EQ(std::string(ZynqProtocol::kRequest, ZynqProtocol::kRequestSize), "Come on baby!");
    EXPECT_EQ(ZynqProtocol::kRequestSize, 13u);
}

TEST(ZynqProtocol, AnswersBeginWithThePrefix) {
    const struct {
        std::string bytes;
        bool answer;
    } cases[] = {
        {"I`m here!", true},   {std::string("I`m here!\x01\0\0\x0a", 13), true},
        {"I`m here", false},  // the prefix less its last byte
        {"I`m there!", false}, {"i`m here!", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // An exact-size copy: a read past it is a sanitizer report.
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        // The copy is exactly the size of the case, so a check that reads past the length is
        // caught. The second true case shows trailing binary bytes after the prefix.
        EXPECT_EQ(ZynqProtocol::IsZynqAnswer(bytes.data(), bytes.size()), c.answer) << c.bytes;
    }
    // A null buffer is refused even when its claimed size would cover the prefix.
    EXPECT_FALSE(ZynqProtocol::IsZynqAnswer(nullptr, 9));
}

}  // namespace
