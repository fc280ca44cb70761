/*
 * Tests how RV1109Request builds the version-1 UUID used as ReqUUID. RequestId turns a 1601-based
 * time into 100 ns units since 1970, kept to whole microseconds. It stores that value in a
 * caller-owned atomic counter, which also keeps successive identifiers from repeating. It adds the
 * UUID epoch offset and formats the timestamp with a 48-bit node. NewRequestId, FileTimeNow and
 * RequestText supply the real clock, the adapter node and the request text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/discovery/RV1109Request.h"
#include "Kestrine/platform/HardwareAddress.h"

using kestrine::RV1109Request;

namespace {

// A 48-bit node, whose hex digits should appear unchanged at the end of each identifier.
constexpr uint64_t kNode = 0x001A2B3C4D5E;
// 1970-01-01 00:00:01.000001 UTC as 100 ns intervals since 1601.
constexpr uint64_t kOneSecondAfterEpoch = 116444736000000000 + 10000000 + 10;

// Each expected T is the stored time plus 0x01B21DD213814000, the UUID epoch offset. Its low 32
// bits, its next 16 bits and its top 12 bits, with version 1, make the first three groups. The
// second time loses its 3 ticks: 17145668967890123 is stored as 17145668967890120.
TEST(RV1109Request, IdentifiersOfKnownTimes) {
    const struct {
        uint64_t filetime;
        int64_t time;  // 100 ns units since 1970, as stored in the counter
        const char* id;
    } cases[] = {
        // T = 0x01B21DD213814000 + 10000010 = 0x01B21DD21419D68A
        {kOneSecondAfterEpoch, 10000010, "1419d68a-1dd2-11b2-968a-001a2b3c4d5e"},
        // 2024-05-01 12:34:56.789012 UTC and 3 ticks, which are dropped:
        // T = 0x01EF07B737C5BCC8
        {133590404967890123, 17145668967890120, "37c5bcc8-07b7-11ef-bcc8-001a2b3c4d5e"},
    };
    for (const auto& c : cases) {
        std::atomic<int64_t> last{0};
        // The fourth group is the low 14 bits of T with the variant bits set: 0xD68A & 0x3FFF =
        // 0x168A, and with 0x8000 added that gives 968a.
        EXPECT_EQ(RV1109Request::RequestId(c.filetime, kNode, last), c.id);
        EXPECT_EQ(last.load(), c.time);
    }
}

// When the new time is not above the stored one, the stored time plus one is used and stored, so
// 10000010 becomes 10000011 and then 10000012.
TEST(RV1109Request, TimeNeverRepeatsOrGoesBack) {
    std::atomic<int64_t> last{0};
    EXPECT_EQ(RV1109Request::RequestId(kOneSecondAfterEpoch, kNode, last),
              "1419d68a-1dd2-11b2-968a-001a2b3c4d5e");
    // Same tick: the stored time plus one.
    EXPECT_EQ(RV1109Request::RequestId(kOneSecondAfterEpoch, kNode, last),
              "1419d68b-1dd2-11b2-968b-001a2b3c4d5e");
    EXPECT_EQ(last.load(), 10000011);
    // A clock set back: still the stored time plus one.
    EXPECT_EQ(RV1109Request::RequestId(kOneSecondAfterEpoch - 5000000, kNode, last),
              "1419d68c-1dd2-11b2-968c-001a2b3c4d5e");
    EXPECT_EQ(last.load(), 10000012);
}

// Only the low 48 bits of the node are used, so higher bits are dropped.
TEST(RV1109Request, NodeFillsTheLastTwelveDigits) {
    const struct {
        uint64_t node;
        const char* digits;
    } cases[] = {
        {0, "000000000000"},
        {kNode, "001a2b3c4d5e"},
        {0xFFFFFFFFFFFF, "ffffffffffff"},
        {0xABCD001A2B3C4D5E, "001a2b3c4d5e"},  // only 48 bits are a node
    };
    for (const auto& c : cases) {
        std::atomic<int64_t> last{0};
        const std::string id = RV1109Request::RequestId(kOneSecondAfterEpoch, c.node, last);
        EXPECT_EQ(id.substr(0, 24), "1419d68a-1dd2-11b2-968a-");
        EXPECT_EQ(id.substr(24), c.digits);
    }
}

// All 8000 calls use the same time, so only the shared counter keeps the identifiers apart. It
// must end at 10000010 + 7999.
TEST(RV1109Request, ThreadsSharingACounterGetDistinctIdentifiers) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::atomic<int64_t> last{0};
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ids[t].push_back(RV1109Request::RequestId(kOneSecondAfterEpoch, kNode, last));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
    EXPECT_EQ(last.load(), 10000010 + kThreads * kEach - 1);
}

// The identifier has 36 characters, hyphens at 8, 13, 18 and 23, and lower-case hex elsewhere. The
// version digit '1' is at 14, and the variant digit at 19 is 8 to b. The node comes from the first
// Ethernet adapter, and two calls differ.
TEST(RV1109Request, FreshIdentifierHasTheVersionOneFormAndTheAdapterNode) {
    const std::string id = RV1109Request::NewRequestId();
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) &&
                        !std::isupper(static_cast<unsigned char>(id[i])))
                << id;
        }
    }
    EXPECT_EQ(id[14], '1') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;

    char node[13];
    std::snprintf(node, sizeof node, "%012" PRIx64,
                  kestrine::platform::HardwareAddress::FirstEthernetNode());
    EXPECT_EQ(id.substr(24), node);
    EXPECT_NE(RV1109Request::NewRequestId(), id);
}

TEST(RV1109Request, FileTimeIsTheWallClockSince1601) {
    // 11644473600 is the number of seconds from 1601 to 1970. The upper bound adds one more second
    // because time() truncates.
    const uint64_t before = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600) * 10000000;
    const uint64_t now = RV1109Request::FileTimeNow();
    const uint64_t after = (static_cast<uint64_t>(std::time(nullptr)) + 11644473601) * 10000000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
}

// Three-space indent, " : " between key and value, Content as the string "{}", and a trailing
// newline. This is the styled form the device test accepts.
TEST(RV1109Request, RequestTextIsStyledJsonInKeyOrder) {
    EXPECT_EQ(RV1109Request::RequestText("1419d68a-1dd2-11b2-968a-001a2b3c4d5e"),
              "{\n"
              "   \"Cmd\" : \"Discovery\",\n"
              "   \"Content\" : \"{}\",\n"
              "   \"ReqUUID\" : \"1419d68a-1dd2-11b2-968a-001a2b3c4d5e\"\n"
              "}\n");
}

}  // namespace
