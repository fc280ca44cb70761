// The scan's table of devices under a flood of answers: memory is counted by this test's own
// operator new, so that no timing and no process figure is involved.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Kestrine/discovery/XINetworkSearch.h"
#include "kestrine/DeviceTable.h"

namespace {

std::atomic<long long> live_bytes{0};

}  // namespace

// Every allocation of the test binary is counted while it lives.
void* operator new(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    live_bytes += static_cast<long long>(malloc_usable_size(block));
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    live_bytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
// The nothrow forms too (std::stable_sort's buffer takes them), so that every block is freed
// by the allocator it came from.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) live_bytes += static_cast<long long>(malloc_usable_size(block));
    return block;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

using kestrine::tool::DeviceTable;

// A search whose every poll delivers the same batch of answers, as a flooded socket would.
class FloodedSearch : public XINetworkSearch {
public:
    void SearchReq() override {}
    int SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) override {
        for (const ts_SearchRspMsg& answer : batch) {
            out.push_back(std::make_shared<ts_SearchRspMsg>(answer));
        }
        return static_cast<int>(out.size());
    }
    std::vector<ts_SearchRspMsg> batch;
};

ts_SearchRspMsg Answer(const std::string& payload, const char* from = "10.77.1.11") {
    ts_SearchRspMsg answer{};
    std::snprintf(answer.ip, sizeof(answer.ip), "%s", from);
    std::snprintf(answer.local_ip, sizeof(answer.local_ip), "%s", "10.77.1.1");
    answer.len = static_cast<int>(std::min(payload.size(), sizeof(answer.data)));
    std::memcpy(answer.data, payload.data(), static_cast<size_t>(answer.len));
    return answer;
}

std::string RV1109Match(unsigned device) {
    char mac[18];
    std::snprintf(mac, sizeof(mac), "02:4b:%02x:%02x:%02x:01", device >> 16 & 0xFF,
                  device >> 8 & 0xFF, device & 0xFF);
    return std::string(R"({"Cmd":"DiscoveryMatch","Content":{"NetIP":"10.77.1.11","NetMAC":")") +
           mac + R"(","DeviceSerial":"RV-SEG1-01"}})";
}

TEST(DeviceTableTest, FloodOfIdenticalAndRandomAnswersLeavesMemoryFlat) {
    std::mt19937 random(11);
    FloodedSearch search;
    for (int i = 0; i < 100; ++i) search.batch.push_back(Answer(RV1109Match(1)));
    for (int i = 0; i < 100; ++i) {
        std::string noise(1 + random() % 1024, '\0');
        for (char& byte : noise) byte = static_cast<char>(random());
        search.batch.push_back(Answer(noise));
    }
    // A device that answers on and on, quoted with noise between its answers.
    search.batch.push_back(Answer(RV1109Match(1) + std::string(600, '\x7f')));

    DeviceTable table;
    ASSERT_EQ(table.Collect("rv1109", search), search.batch.size());
    // Noise that happens to be JSON counts as one more device at the sender's address.
    const size_t rows = table.rows().size();
    ASSERT_LE(rows, 2u);
    EXPECT_EQ(table.rows()[0].serial, "RV-SEG1-01");
    const long long settled = live_bytes;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(table.Collect("rv1109", search), search.batch.size());
    }
    EXPECT_EQ(table.rows().size(), rows);
    EXPECT_EQ(table.refused(), 0u);
    // 20,100 answers later the table holds what it held after the first poll.
    EXPECT_LE(live_bytes - settled, 1024) << "bytes held after the flood";
}

TEST(DeviceTableTest, MadeUpDevicesStopAtTheLimit) {
    DeviceTable table;
    FloodedSearch search;
    const unsigned extra = 50;
    for (unsigned device = 0; device < DeviceTable::kMaxRows + extra; ++device) {
        search.batch.push_back(Answer(RV1109Match(device)));
    }
    EXPECT_EQ(table.Collect("rv1109", search), DeviceTable::kMaxRows + extra);
    EXPECT_EQ(table.rows().size(), DeviceTable::kMaxRows);
    EXPECT_EQ(table.refused(), extra);

    // A device already listed still gains the adapters it is heard through.
    ts_SearchRspMsg again = Answer(RV1109Match(0));
    std::snprintf(again.local_ip, sizeof(again.local_ip), "%s", "10.77.2.1");
    EXPECT_TRUE(table.Add("rv1109", again));
    EXPECT_EQ(table.rows()[0].adapters.size(), 2u);
    EXPECT_EQ(table.refused(), extra);

    const long long settled = live_bytes;
    table.Collect("rv1109", search);
    EXPECT_EQ(table.rows().size(), DeviceTable::kMaxRows);
    EXPECT_LE(live_bytes - settled, 1024) << "a full table grows no further";
}

TEST(DeviceTableTest, RowsAreListedByAddressAsANumber) {
    DeviceTable table;
    int device = 0;
    for (const char* ip : {"10.77.1.100", "10.77.1.9", "10.77.1.10"}) {
        const std::string match = std::string(R"({"Cmd":"DiscoveryMatch","Content":{"NetIP":")") +
                                  ip + R"(","NetMAC":"02:4b:00:00:00:0)" +
                                  std::to_string(++device) + R"(","DeviceSerial":"S"}})";
        ASSERT_TRUE(table.Add("rv1109", Answer(match, ip))) << match;
    }
    const std::string text = table.Text();
    const size_t nine = text.find("10.77.1.9 ");
    const size_t ten = text.find("10.77.1.10 ");
    const size_t hundred = text.find("10.77.1.100 ");
    ASSERT_NE(nine, std::string::npos) << text;
    EXPECT_LT(nine, ten) << text;
    EXPECT_LT(ten, hundred) << text;
    const std::string json = table.Json();
    EXPECT_LT(json.find("10.77.1.9\""), json.find("10.77.1.10\"")) << json;
    EXPECT_LT(json.find("10.77.1.10\""), json.find("10.77.1.100\"")) << json;
}

}  // namespace
