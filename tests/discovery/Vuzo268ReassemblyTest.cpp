/*
 * Checks that Vuzo268Reassembly joins datagram bytes into one held stream and cuts it into
 * records, as the case table expects. A full 148 bytes go out as a long record, 128 to 147 bytes
 * as a short one, and anything less waits for more. Each test appends numbered bytes, then takes
 * records until TakeRecord returns 0. Every record is compared with the stream slice it should
 * cover, and len() is checked for what is still held.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Kestrine/discovery/Vuzo268Reassembly.h"

using kestrine::Vuzo268Reassembly;

namespace {

// Bytes numbered from `first`, so that a record shows where in the stream it was cut.
std::vector<uint8_t> Bytes(size_t size, size_t first = 0) {
    std::vector<uint8_t> bytes(size);
    // Multiplying by 7, which is odd, gives 256 distinct byte values over any 256 consecutive
    // positions, so a record cut at the wrong offset compares unequal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((first + i) * 7 + 1);
    return bytes;
}

std::vector<std::vector<uint8_t>> TakeAll(Vuzo268Reassembly& reassembly) {
    std::vector<std::vector<uint8_t>> records;
    // Sized for the long record: a smaller buffer would make TakeRecord return 0 for a 148-byte
    // record and end the loop early, as SmallOutputTakesNothing shows.
    uint8_t out[Vuzo268Reassembly::kLongRecordSize];
    while (size_t size = reassembly.TakeRecord(out, sizeof out))
        records.emplace_back(out, out + size);
    return records;
}

TEST(Vuzo268Reassembly, CutsDatagramsIntoRecords) {
    // Each case appends its datagrams in turn. For example, 1024 bytes give six 148-byte records
    // (888 bytes), then one of 128 (1016), leaving 8 that fit neither size.
    const struct {
        std::vector<size_t> datagrams;
        std::vector<size_t> records;  // sizes, in order
        size_t left;
    } cases[] = {
        {{128}, {128}, 0},
        {{148}, {148}, 0},
        {{100}, {}, 100},
        {{147}, {128}, 19},
        {{128 + 148}, {148, 128}, 0},  // 276 bytes: 148 first, then 128 of the rest
        {{148 * 3}, {148, 148, 148}, 0},
        {{128 * 2}, {148}, 108},  // two short records arrive together and are cut as they come
        {{1024}, {148, 148, 148, 148, 148, 148, 128}, 8},
    };
    for (const auto& c : cases) {
        Vuzo268Reassembly reassembly;
        size_t offset = 0;
        for (size_t size : c.datagrams) {
            ASSERT_TRUE(reassembly.Append(Bytes(size, offset).data(), size));
            offset += size;
        }
        const auto records = TakeAll(reassembly);
        ASSERT_EQ(records.size(), c.records.size()) << offset;
        size_t at = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            // Records must come out in stream order and back to back, so each one is compared with
            // the slice starting where the previous one ended.
            EXPECT_EQ(records[i], Bytes(c.records[i], at)) << offset << " record " << i;
            at += c.records[i];
        }
        EXPECT_EQ(reassembly.len(), c.left) << offset;
    }
}

TEST(Vuzo268Reassembly, PartialRecordWaitsForTheNextDatagram) {
    Vuzo268Reassembly reassembly;
    ASSERT_TRUE(reassembly.Append(Bytes(100).data(), 100));
    EXPECT_TRUE(TakeAll(reassembly).empty());
    ASSERT_TRUE(reassembly.Append(Bytes(28, 100).data(), 28));
    const auto records = TakeAll(reassembly);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], Bytes(128));
    EXPECT_EQ(reassembly.len(), 0u);
}

TEST(Vuzo268Reassembly, SmallOutputTakesNothing) {
    Vuzo268Reassembly reassembly;
    ASSERT_TRUE(reassembly.Append(Bytes(148).data(), 148));
    uint8_t out[147];
    // A 147-byte buffer cannot take the held 148-byte record, and a null buffer is refused
    // whatever its stated size; neither call consumes anything.
    EXPECT_EQ(reassembly.TakeRecord(out, sizeof out), 0u);
    EXPECT_EQ(reassembly.TakeRecord(nullptr, 4096), 0u);
    EXPECT_EQ(reassembly.len(), 148u);
}

TEST(Vuzo268Reassembly, RefusesWhatDoesNotFit) {
    Vuzo268Reassembly reassembly;
    const std::vector<uint8_t> huge = Bytes(Vuzo268Reassembly::kCapacity + 1);
    EXPECT_FALSE(reassembly.Append(huge.data(), huge.size()));
    EXPECT_EQ(reassembly.len(), 0u);

    // Held bytes that are never taken fill the buffer; the datagram that overflows it is
    // refused whole and the bytes held stay as they were.
    ASSERT_TRUE(reassembly.Append(huge.data(), 1000));
    // 1000 + 1000 + 48 bytes reach kCapacity exactly, so it is 2048 here. Resending from offset
    // 2000 after the refused 49 keeps the stream numbering continuous.
    ASSERT_TRUE(reassembly.Append(huge.data() + 1000, 1000));
    EXPECT_FALSE(reassembly.Append(huge.data() + 2000, 49));
    ASSERT_TRUE(reassembly.Append(huge.data() + 2000, 48));
    EXPECT_EQ(reassembly.len(), Vuzo268Reassembly::kCapacity);
    EXPECT_FALSE(reassembly.Append(huge.data(), 1));
    // An empty append still succeeds on a full buffer.
    EXPECT_TRUE(reassembly.Append(huge.data(), 0));

    const auto records = TakeAll(reassembly);
    size_t at = 0;
    for (const auto& record : records) {
        EXPECT_EQ(record, Bytes(record.size(), at));
        at += record.size();
    }
    // By the rule of the first test, 2048 bytes give thirteen 148-byte records (1924 bytes) and
    // leave 124, too few for a short record.
    EXPECT_EQ(at + reassembly.len(), Vuzo268Reassembly::kCapacity);
    EXPECT_LT(reassembly.len(), 128u);
}

}  // namespace
