/*
 * Tests XVuzo268Upgrade over TCP against Vuzo268UpgradeDevice, a simulated device that records the
 * requests, packets and raw bytes it gets. The helpers build a firmware container: a four-byte
 * header length, most significant byte first, then a comma-separated header listing each packet
 * with its size as little-endian hex, then the packets' bytes. ObservedUpgrade wraps the write
 * callback to record, under its Waiter, each piece of data sent and the progress after it. It can
 * also run a hook just before the first data. The tests check the exact requests, the status each
 * device fault leads to, end-of-stream handling, file checks before any request, the read
 * time-outs and stopping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XVuzo268Upgrade.h"
#include "Vuzo268UpgradeDevice.h"
#include "devsim/ByteLayout.h"
#include "support/Waiter.h"
#include "upgrade/UpgradeWait.h"

using kestrine::devsim::Vuzo268UpgradeDevice;
using kestrine::devsim::Vuzo268UpgradeFault;
using kestrine::test::Hex;
using kestrine::test::Layout;
using kestrine::test::Text;
using kestrine::test::Waiter;
using kestrine::test::WaitForResult;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The task under test, with what it did at each write callback recorded on the worker thread.
class ObservedUpgrade : public XVuzo268Upgrade {
public:
    void WriteCallback() override {
        // next_step_ 1 marks the point just before the first data is read; the hook is moved out
        // and cleared before it runs, so it runs at most once.
        if (next_step_ == 1 && before_data) {
            const std::function<void()> hook = std::move(before_data);
            before_data = nullptr;
            hook();
        }
        const int32_t before = sent_size_;
        XVuzo268Upgrade::WriteCallback();
        // Only callbacks that sent data add an entry; handshake writes leave sent_size_ unchanged.
        if (sent_size_ != before) {
            // Progress is read on the worker before the lock, just after the base callback updated
            // the count.
            const int progress = download_progress();
            waiter.Update([&] {
                pieces.push_back(sent_size_ - before);
                progress_seen.push_back(progress);
            });
        }
    }
    void DisconnectCallback() override {
        XVuzo268Upgrade::DisconnectCallback();
        waiter.Update([this] { disconnected = true; });
    }
    // For the cases that end by a read time-out.
    void ShortenTimeouts() {
        // One second each, the read time-out that the time-out cases and the data test rely on.
        answer_timeout_ = {1, 0};
        final_timeout_ = {1, 0};
    }

    Waiter waiter;
    // Written on the worker and read by the test thread through waiter.Read or waiter.WaitFor.
    std::vector<int> pieces;         // under waiter
    std::vector<int> progress_seen;  // under waiter
    bool disconnected = false;       // under waiter
    // Runs on the worker just before the first piece of data is read.
    std::function<void()> before_data;
};

// A packet's size field: its four bytes least significant first, as hexadecimal digits.
std::string SizeField(uint32_t size) {
    char text[9] = {};
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", size & 0xFF, (size >> 8) & 0xFF,
                  (size >> 16) & 0xFF, size >> 24);
    return text;
}

std::vector<Bytes> MakePackets(const std::vector<uint32_t>& sizes) {
    std::vector<Bytes> packets;
    // Reseeded on every call, so the same list of sizes always yields the same bytes; each byte is
    // bits 16 to 23 of the advancing seed.
    uint32_t seed = 12345;
    for (uint32_t size : sizes) {
        Bytes packet(size);
        for (auto& b : packet) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

std::string HeaderFor(const std::vector<Bytes>& packets) {
    // A fixed prefix and the packet count, then for each packet its name, a 1, its size field and
    // a fixed last field.
    std::string header = "MainHeader,IPC,2.6.8,20240118," + std::to_string(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        header += ",part" + std::to_string(i) + ",1," +
                  SizeField(static_cast<uint32_t>(packets[i].size())) + ",c0ffee";
    }
    return header;
}

Bytes ContainerOf(const std::string& header, const std::vector<Bytes>& packets) {
    const auto length = static_cast<uint32_t>(header.size());
    std::string head;
    // Most significant byte first: a header of 55 bytes gives 00 00 00 37.
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>(length >> shift);
    head += header;
    Bytes file(head.begin(), head.end());
    for (const Bytes& packet : packets) file.insert(file.end(), packet.begin(), packet.end());
    return file;
}

Bytes ContainerOf(const std::vector<Bytes>& packets) {
    return ContainerOf(HeaderFor(packets), packets);
}

std::vector<uint32_t> Commands(const std::vector<Vuzo268UpgradeDevice::Request>& requests) {
    std::vector<uint32_t> commands;
    for (const auto& request : requests) commands.push_back(request.command);
    return commands;
}

class XVuzo268UpgradeTest : public testing::Test {
protected:
    // Two workers for the suite.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    // Removes every file WriteFile made during the test, including firmware cut short by a hook.
    void TearDown() override {
        for (const std::string& path : files_) std::remove(path.c_str());
    }

    std::string WriteFile(const Bytes& bytes) {
        // The index in files_ keeps the paths of one test distinct.
        const std::string path = ::testing::TempDir() + "vuzo268-fw-" + std::to_string(getpid()) +
                                 "-" + std::to_string(files_.size());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        files_.push_back(path);
        return path;
    }

    static void Prepare(ObservedUpgrade& upgrade, const Vuzo268UpgradeDevice& device,
                        const std::string& firmware) {
        upgrade.set_server_ip("127.0.0.1");
        upgrade.set_server_port(device.port());
        // The same admin credentials appear in the login payload checked below; the wrong-password
        // row changes the device's password instead.
        upgrade.set_username("admin");
        upgrade.set_passwd("admin");
        upgrade.set_firmware_path(firmware.c_str());
    }

    std::vector<std::string> files_;
};

TEST_F(XVuzo268UpgradeTest, PacketsArriveByteExactInPiecesAndTheRebootEndsIt) {
    // 4096 and 2049 bytes go as pieces of 2048, 2048, 2048 and 1, since each packet is cut on its
    // own.
    const std::vector<Bytes> packets = MakePackets({4096, 2049});
    Vuzo268UpgradeDevice device({});
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    ObservedUpgrade upgrade;  // with the device's own 5 ms pauses
    Prepare(upgrade, device, WriteFile(ContainerOf(packets)));
    upgrade.StartUpgrade();

    ASSERT_EQ(WaitForResult(upgrade), UPDATE_SUCCESS);
    EXPECT_EQ(device.packets(), packets);
    EXPECT_EQ(device.reboots(), 1);
    EXPECT_EQ(upgrade.download_progress(), 100);
    upgrade.waiter.Read([&] {
        EXPECT_EQ(upgrade.pieces, (std::vector<int>{2048, 2048, 2048, 1}));
        // Truncated fractions of the 6145 bytes: 2048 gives 33.3, so 33; 4096 gives 66.6, so 66;
        // 6144 gives 99.98, so 99; 6145 gives 100.
        EXPECT_EQ(upgrade.progress_seen, (std::vector<int>{33, 66, 99, 100}));
    });

    // Every request exactly; the second update request follows the first packet's answer.
    const std::vector<Vuzo268UpgradeDevice::Request> requests = device.requests();
    const std::vector<Bytes> expected = {
        Layout(68, {{0, Text("admin")}, {32, Text("admin")}}),
        Hex("00 00 00 07 00 00 00 00"),
        Layout(36, {{0, Hex("00 00 00 01 00 00 10 00 00 00 00 01")}}),
        Layout(36, {{0, Hex("00 00 00 01 00 00 08 01 00 00 00 01")}}),
        Hex("00 00 00 02 00 00 00 00"),
    };
    ASSERT_EQ(Commands(requests), (std::vector<uint32_t>{1, 3, 5, 5, 7}));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(requests[i].payload, expected[i]) << i;

    // The device restarts: the end of the stream leaves the result.
    EXPECT_TRUE(upgrade.waiter.WaitFor([&] { return upgrade.disconnected; }));
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_SUCCESS);
}

TEST_F(XVuzo268UpgradeTest, EachDeviceBehaviourEndsInItsStatus) {
    using F = Vuzo268UpgradeFault;
    struct Case {
        const char* what;
        F fault;
        UpdateState status;
        // all is the login (1), the version (3), one update (5) and the reboot (7).
        std::vector<uint32_t> commands;  // the requests the device took
        bool ends_by_timeout = false;
        std::function<void(Vuzo268UpgradeDevice::Options&)> device_setup = nullptr;
        std::function<void(ObservedUpgrade&)> task_setup = nullptr;
    };
    const std::vector<uint32_t> all = {1, 3, 5, 7};
    const Case cases[] = {
        {"none", F::None, UPDATE_SUCCESS, all},
        {"packet taken with state 3", F::None, UPDATE_SUCCESS, all, false,
         [](auto& o) { o.taken_state = 3; }},
        {"answers in two pieces", F::Split, UPDATE_SUCCESS, all},
        {"unknown frames ahead of each answer", F::Chatter, UPDATE_SUCCESS, all},
        {"login code 1", F::Login1, UPDATE_LOGIN_ERROR_1, {1}},
        {"login code 2", F::Login2, UPDATE_LOGIN_ERROR_2, {1}},
        {"login code 3", F::Login3, UPDATE_LOGIN_ERROR_3, {1}},
        {"login error", F::LoginError, UPDATE_INTERNAL_ERROR, {1}},
        {"wrong password",
         F::None,
         UPDATE_LOGIN_ERROR_2,
         {1},
         false,
         [](auto& o) { o.password = "other"; }},
        {"type mismatch", F::TypeMismatch, UPDATE_TYPE_MISMATCH, {1, 3, 5}},
        {"error code 1",
         F::ErrorCode,
         UPDATE_INTERNAL_ERROR,
         {1, 3, 5},
         false,
         [](auto& o) { o.error_code = 1; }},
        {"error code 7",
         F::ErrorCode,
         UPDATE_INTERNAL_ERROR,
         {1, 3, 5},
         false,
         [](auto& o) { o.error_code = 7; }},
        {"error code -1",
         F::ErrorCode,
         UPDATE_INTERNAL_ERROR,
         {1, 3, 5},
         false,
         [](auto& o) { o.error_code = -1; }},
        {"reboot refused", F::RebootFail, UPDATE_FAILED, all},
        // A reboot answer to the login confirms nothing: no firmware went.
        {"reboot answer to the login", F::OutOfStep, UPDATE_FAILED, {1}},
        // Answers that stop the conversation without a status: the read time-out ends it.
        {"version refused", F::VersionFail, UPDATE_TIMEOUT, {1, 3}, true},
        {"unlisted error code 9",
         F::ErrorCode,
         UPDATE_TIMEOUT,
         {1, 3, 5},
         true,
         [](auto& o) { o.error_code = 9; }},
        {"silence", F::Silence, UPDATE_TIMEOUT, {1}, true},
        {"garbage", F::Garbage, UPDATE_TIMEOUT, {1}, true},
        {"no password to log in with",
         F::None,
         UPDATE_TIMEOUT,
         {},
         true,
         nullptr,
         [](ObservedUpgrade& u) { u.set_passwd(""); }},
    };
    // One 5000-byte packet shared by every row; each row gets its own device and task.
    const std::vector<Bytes> packets = MakePackets({5000});
    const std::string firmware = WriteFile(ContainerOf(packets));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vuzo268UpgradeDevice::Options options;
        options.fault = c.fault;
        if (c.device_setup) c.device_setup(options);
        Vuzo268UpgradeDevice device(options);
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        ObservedUpgrade upgrade;
        Prepare(upgrade, device, firmware);
        // No pauses, so the rows run quickly.
        upgrade.set_pause_scale(0);
        if (c.ends_by_timeout) upgrade.ShortenTimeouts();
        if (c.task_setup) c.task_setup(upgrade);
        upgrade.StartUpgrade();

        // On a mismatch, the name of the status actually reached is printed.
        EXPECT_EQ(WaitForResult(upgrade), c.status) << UpdateStateName(upgrade.upgrade_status());
        EXPECT_EQ(Commands(device.requests()), c.commands);
        const bool success = c.status == UPDATE_SUCCESS;
        // FAILED rows may have sent data, so the empty-bytes check is skipped for them; only
        // RebootFail expects the whole packet delivered.
        const bool data_sent = success || c.status == UPDATE_FAILED;
        EXPECT_EQ(device.packets(),
                  success || c.fault == F::RebootFail ? packets : std::vector<Bytes>());
        if (!data_sent) {
            EXPECT_TRUE(device.received().empty());
        }
        // Stopped before the task and then the device, declared after it, go out of scope.
        upgrade.StopUpgrade();
    }
}

TEST_F(XVuzo268UpgradeTest, EndOfStreamFailsTheTransferButNotAFinishedUpgrade) {
    const std::vector<Bytes> packets = MakePackets({3000, 100});
    const std::string firmware = WriteFile(ContainerOf(packets));
    const struct {
        Vuzo268UpgradeFault fault;
        double pause_scale;
        UpdateState status;
        size_t packets_taken;
    } cases[] = {
        // The device closes after the first piece; the long pause behind it keeps the task from
        // writing into the closed connection before it has read the end of the stream.
        {Vuzo268UpgradeFault::CloseMidTransfer, 100, UPDATE_FAILED, 0},
        // After the last packet's answer the upgrade counts as finished.
        {Vuzo268UpgradeFault::CloseBeforeReboot, 0, UPDATE_PENDING, 2},
    };
    for (const auto& c : cases) {
        Vuzo268UpgradeDevice::Options options;
        options.fault = c.fault;
        Vuzo268UpgradeDevice device(options);
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        ObservedUpgrade upgrade;
        Prepare(upgrade, device, firmware);
        upgrade.set_pause_scale(c.pause_scale);
        upgrade.StartUpgrade();
        // Waits up to 20 s for the end of stream, which the long pause of the first row delays.
        ASSERT_TRUE(upgrade.waiter.WaitFor([&] { return upgrade.disconnected; }, seconds(20)));
        EXPECT_EQ(upgrade.upgrade_status(), c.status);
        EXPECT_EQ(device.packets().size(), c.packets_taken);
        if (c.packets_taken == 0) {
            EXPECT_GT(device.received().size(), 0u);
            EXPECT_LT(device.received().size(), 3000u);
        }
        upgrade.StopUpgrade();
    }
}

TEST_F(XVuzo268UpgradeTest, BadFirmwareEndsBeforeAnythingIsSent) {
    const std::vector<Bytes> packets = MakePackets({64});
    Bytes no_header_length = ContainerOf(packets);
    // The one-packet header is 55 bytes, so byte 3 alone holds its length, and zeroing it gives
    // length 0.
    no_header_length[3] = 0;
    Bytes wrong_sizes = ContainerOf(packets);
    // One byte beyond the listed packet sizes, so the sizes no longer add up to the file.
    wrong_sizes.push_back(0);
    const struct {
        const char* what;
        std::string path;
        UpdateState status;
    } cases[] = {
        {"no path", "", UPDATE_NO_FIRMWARE_PATH},
        {"missing file", ::testing::TempDir() + "no-such-vuzo268-firmware",
         UPDATE_FILE_OPEN_FAILED},
        {"four bytes", WriteFile(Hex("00 00 00 01")), UPDATE_FILE_TOO_SMALL},
        {"header length 0", WriteFile(no_header_length), UPDATE_FORMAT_ERROR},
        {"another type", WriteFile(ContainerOf("MainHeader ,a,b,c,1,d,e,40000000", packets)),
         UPDATE_FIRMWARE_TYPE_ERROR},
        {"sizes not adding up", WriteFile(wrong_sizes), UPDATE_FORMAT_ERROR},
        {"size not hexadecimal", WriteFile(ContainerOf("MainHeader,a,b,c,1,d,e,4z000000", packets)),
         UPDATE_FORMAT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vuzo268UpgradeDevice device({});
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        ObservedUpgrade upgrade;
        Prepare(upgrade, device, c.path);
        upgrade.StartUpgrade();
        EXPECT_EQ(WaitForResult(upgrade), c.status);
        upgrade.StopUpgrade();
        // Anything sent before the close would have reached the device before its end.
        ASSERT_TRUE(device.WaitForClosed(1, seconds(5)));
        // The task connected once even though the file was bad: the checks come after the
        // connection.
        EXPECT_EQ(device.connections(), 1u);
        EXPECT_TRUE(device.requests().empty());
    }
}

TEST_F(XVuzo268UpgradeTest, NoReadTimeOutDuringTheDataButOneAfterIt) {
    // 1 MiB at one 2048-byte piece per 5 ms pause lasts far longer than the 1-second read
    // time-out: only a time-out lifted for the data lets all of it through.
    const std::vector<Bytes> packets = MakePackets({1u << 20});
    Vuzo268UpgradeDevice::Options options;
    options.fault = Vuzo268UpgradeFault::SilentAfterData;
    Vuzo268UpgradeDevice device(options);
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    ObservedUpgrade upgrade;
    Prepare(upgrade, device, WriteFile(ContainerOf(packets)));
    upgrade.ShortenTimeouts();
    upgrade.StartUpgrade();

    // All data arrived and progress reached 100; only the missing answer after the data ends it by
    // time-out.
    EXPECT_EQ(WaitForResult(upgrade, seconds(60)), UPDATE_TIMEOUT);
    EXPECT_EQ(device.packets(), packets);
    EXPECT_EQ(upgrade.download_progress(), 100);
}

TEST_F(XVuzo268UpgradeTest, StopDuringTheDataClosesTheConnection) {
    // At one 2048-byte piece per 5 ms, 4 MiB take seconds: the stop comes long before the end.
    const std::vector<Bytes> packets = MakePackets({4u << 20});
    Vuzo268UpgradeDevice device({});
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    ObservedUpgrade upgrade;
    Prepare(upgrade, device, WriteFile(ContainerOf(packets)));
    upgrade.StartUpgrade();
    // Three pieces received ensure the stop comes during the data.
    ASSERT_TRUE(device.WaitForBytes(3 * 2048, seconds(20)));

    upgrade.StopUpgrade();
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_STOPPED);
    ASSERT_TRUE(device.WaitForClosed(1, seconds(5)));
    const Bytes received = device.received();
    EXPECT_LT(received.size(), packets[0].size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), packets[0].begin()));
    // Every byte the device got was counted, and the count stopped short of the end.
    const size_t counted = upgrade.waiter.Read([&] {
        size_t sum = 0;
        for (int piece : upgrade.pieces) sum += static_cast<size_t>(piece);
        return sum;
    });
    // The task may count a piece whose bytes the device had not read before the close, so the
    // count can exceed what was received but not the packet's size.
    EXPECT_GE(counted, received.size());
    EXPECT_LT(counted, packets[0].size());
    EXPECT_LT(upgrade.download_progress(), 100);
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_STOPPED);
}

TEST_F(XVuzo268UpgradeTest, AFileThatShrankBeforeItsDataEndsWithFormatError) {
    const std::vector<Bytes> packets = MakePackets({5000});
    const Bytes file = ContainerOf(packets);
    const std::string path = WriteFile(file);
    Vuzo268UpgradeDevice device({});
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    ObservedUpgrade upgrade;
    Prepare(upgrade, device, path);
    upgrade.set_pause_scale(0);
    // Checked whole, then cut behind the header before the first piece is read.
    upgrade.before_data = [&] { std::filesystem::resize_file(path, file.size() - 5000 + 100); };
    upgrade.StartUpgrade();

    EXPECT_EQ(WaitForResult(upgrade), UPDATE_FORMAT_ERROR);
    // The task ends the connection at once rather than leave the device waiting for data.
    ASSERT_TRUE(device.WaitForClosed(1, seconds(5)));
    EXPECT_TRUE(device.received().empty());
    // The login, the version and the one update request went before the short file was noticed; no
    // data byte followed.
    EXPECT_EQ(Commands(device.requests()), (std::vector<uint32_t>{1, 3, 5}));
}

}  // namespace
