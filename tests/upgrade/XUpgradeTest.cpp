/*
 * Tests the XUpgrade base through ProbeUpgrade, a minimal subclass that exposes protected members
 * and, once connected, runs the common file checks and then sends one byte after a pause. Tests in
 * XUpgradeTest cover the default state and stop flag, the Progress formula, the order of the file
 * checks, how DisconnectCallback settles the status, and that no initialised pool means no start.
 * XUpgradePoolTest gives the pool one worker and runs against a local TcpPeer to check refused and
 * dropped connections, a pause that leaves the worker free, scaled pauses and an early stop.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XUpgrade.h"
#include "support/TcpPeer.h"
#include "upgrade/UpgradeWait.h"

namespace {

using kestrine::test::PollUntil;
using kestrine::test::TcpPeer;
using kestrine::test::WaitForResult;

// The smallest upgrade: the common file checks, then a pause before it sends one byte.
class ProbeUpgrade : public XUpgrade {
public:
    // Called in this body, endUpgrade runs while pause_ms, paused_call_ran and this class's
    // overrides are still in place.
    ~ProbeUpgrade() override { endUpgrade(); }
    using XUpgrade::DisconnectCallback;
    using XUpgrade::Progress;
    // Exposes the private override so the file checks can run without a connection.
    bool Check() { return parseUpgradeFirmware(); }
    int32_t size() const { return firmware_size_; }
    // Sets the flag DisconnectCallback consults when it decides whether an end of stream fails the
    // upgrade.
    void finish(int32_t finished) { upgrade_finished_ = finished; }
    int pause_ms = 0;
    // Atomic because the paused step sets it on a worker thread and the test reads it on its own
    // thread.
    std::atomic<bool> paused_call_ran{false};

    void ConnectedCallback() override {
        // A failed check returns here having set its own status; nothing is sent.
        if (!parseUpgradeFirmware()) return;
        pause(pause_ms, [this] {
            paused_call_ran = true;
            WriteCallback("x", 1);
        });
    }

private:
    // Only the common checks from openFirmware; the file's contents are not parsed.
    bool parseUpgradeFirmware() override {
        std::ifstream file;
        return openFirmware(file);
    }
};

class XUpgradeTest : public ::testing::Test {
protected:
    // The path depends only on the pid and the size, so two calls with the same size write the
    // same file, filled with 'f' bytes.
    std::string WriteFile(size_t size) {
        const std::string path =
            ::testing::TempDir() + "fw-" + std::to_string(getpid()) + "-" + std::to_string(size);
        std::ofstream(path, std::ios::binary) << std::string(size, 'f');
        return path;
    }
};

TEST_F(XUpgradeTest, NewTaskIsPendingAndStopFlagOnlyRises) {
    ProbeUpgrade upgrade;
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_PENDING);
    EXPECT_EQ(upgrade.download_progress(), 0);
    EXPECT_FALSE(upgrade.stop_upgrade());
    // Passing false still leaves the flag raised: once set, it is never cleared.
    upgrade.set_stop_upgrade(false);
    EXPECT_TRUE(upgrade.stop_upgrade());
    EXPECT_STREQ(UpdateStateName(UPDATE_DEVICE_REJECTED), "UPDATE_DEVICE_REJECTED");
    // A value outside the enumeration gets the fallback name.
    EXPECT_STREQ(UpdateStateName(-9), "UPDATE_UNKNOWN");
}

// Sent over total in single precision, truncated: 2/3 gives 66.67, so 66; a total of 0 gives 0
// rather than a division fault; 20480/102400 gives 20.
TEST_F(XUpgradeTest, ProgressTruncatesTheSinglePrecisionQuotient) {
    const struct {
        int64_t sent, total;
        int expected;
    } cases[] = {{1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {0, 3, 0}, {5, 0, 0}, {20480, 102400, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProbeUpgrade::Progress(c.sent, c.total), c.expected) << c.sent << "/" << c.total;
    }
}

TEST_F(XUpgradeTest, CommonFileChecksInOrder) {
    // A FIFO without a writer, as a user might give by mistake: it must be refused, not waited
    // on.
    const std::string fifo = ::testing::TempDir() + "fw-fifo-" + std::to_string(getpid());
    // Removes a leftover from an earlier run so that mkfifo does not fail because the path exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        bool ok;
        UpdateState status;
    } cases[] = {
        {"", false, UPDATE_NO_FIRMWARE_PATH},
        {::testing::TempDir() + "no-such-firmware", false, UPDATE_FILE_OPEN_FAILED},
        {fifo, false, UPDATE_FILE_OPEN_FAILED},
        {::testing::TempDir(), false, UPDATE_FILE_OPEN_FAILED},
        {"/dev/null", false, UPDATE_FILE_OPEN_FAILED},
        {WriteFile(4), false, UPDATE_FILE_TOO_SMALL},
        {WriteFile(5), true, UPDATE_PENDING},
    };
    for (const auto& c : cases) {
        ProbeUpgrade upgrade;
        upgrade.set_firmware_path(c.path.c_str());
        // On a thread of its own, so that a check stuck on the FIFO fails the case instead of
        // hanging the test: a writer then releases it.
        auto check = std::async(std::launch::async, [&upgrade] { return upgrade.Check(); });
        if (check.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << " blocked the checks";
            // With O_NONBLOCK, opening a FIFO for writing succeeds only if a reader has it open,
            // which is exactly the case of a check blocked on it; the open releases that reader.
            // Without this, the future's destructor would block too.
            const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        EXPECT_EQ(check.get(), c.ok) << c.path;
        EXPECT_EQ(upgrade.upgrade_status(), c.status) << c.path;
        if (c.ok) {
            // firmware_size_ holds the file length after a passing check.
            EXPECT_EQ(upgrade.size(), 5);
        }
    }
    std::remove(fifo.c_str());
}

// Only PENDING with upgrade_finished_ 0 turns into FAILED; a finished upgrade and any status
// already set stay as they are.
TEST_F(XUpgradeTest, EndOfStreamFailsOnlyAnUnfinishedPendingUpgrade) {
    const struct {
        int32_t finished;
        UpdateState before, after;
    } cases[] = {
        {0, UPDATE_PENDING, UPDATE_FAILED},
        {1, UPDATE_PENDING, UPDATE_PENDING},
        {1, UPDATE_SUCCESS, UPDATE_SUCCESS},
        {0, UPDATE_TYPE_MISMATCH, UPDATE_TYPE_MISMATCH},
    };
    for (const auto& c : cases) {
        ProbeUpgrade upgrade;
        upgrade.finish(c.finished);
        upgrade.set_upgrade_status(c.before);
        upgrade.DisconnectCallback();
        EXPECT_EQ(upgrade.upgrade_status(), c.after);
    }
}

TEST_F(XUpgradeTest, WithoutWorkersNothingStarts) {
    ProbeUpgrade upgrade;
    // This suite never initialises the pool, so StartUpgrade leaves the task pending.
    upgrade.StartUpgrade();
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_PENDING);
}

class XUpgradePoolTest : public XUpgradeTest {
protected:
    // A single worker, so the pause test can show that a pending pause does not hold that worker.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(1); }
};

TEST_F(XUpgradePoolTest, ConnectionOutcomes) {
    {
        TcpPeer peer;
        const uint16_t port = peer.port();
        // The port was free a moment ago and now has no listener, so the connect is refused; no
        // firmware path is needed because the checks run only after connecting.
        peer.CloseListener();
        ProbeUpgrade refused;
        refused.set_server_ip("127.0.0.1");
        refused.set_server_port(port);
        refused.StartUpgrade();
        EXPECT_EQ(WaitForResult(refused), UPDATE_CONNECTION_ERROR);
    }
    {
        TcpPeer peer;
        ProbeUpgrade dropped;
        dropped.set_firmware_path(WriteFile(5).c_str());
        dropped.set_server_ip("127.0.0.1");
        dropped.set_server_port(peer.port());
        dropped.StartUpgrade();
        ASSERT_TRUE(peer.Accept());
        EXPECT_EQ(peer.Receive(1), "x");
        // upgrade_finished_ was never set, so the end of stream fails the upgrade.
        peer.CloseConnection();
        EXPECT_EQ(WaitForResult(dropped), UPDATE_FAILED);
    }
}

TEST_F(XUpgradePoolTest, PauseLeavesTheWorkerFreeAndStopCancelsIt) {
    TcpPeer first_peer;
    TcpPeer second_peer;
    ProbeUpgrade paused;
    // A 60-second pause, far longer than the test, so the paused step can only run if nothing
    // cancels it.
    paused.pause_ms = 60000;
    paused.set_firmware_path(WriteFile(5).c_str());
    paused.set_server_ip("127.0.0.1");
    paused.set_server_port(first_peer.port());
    paused.StartUpgrade();
    ASSERT_TRUE(first_peer.Accept());

    // The single worker is not asleep: a second upgrade on it connects and sends.
    ProbeUpgrade quick;
    quick.set_firmware_path(WriteFile(5).c_str());
    quick.set_server_ip("127.0.0.1");
    quick.set_server_port(second_peer.port());
    quick.StartUpgrade();
    ASSERT_TRUE(second_peer.Accept());
    EXPECT_EQ(second_peer.Receive(1), "x");

    paused.StopUpgrade();
    // The status is STOPPED as soon as StopUpgrade returns; the connection closes and the paused
    // step never runs.
    EXPECT_EQ(paused.upgrade_status(), UPDATE_STOPPED);
    EXPECT_TRUE(first_peer.WaitForClose());
    EXPECT_FALSE(paused.paused_call_ran.load());
    quick.StopUpgrade();
}

TEST_F(XUpgradePoolTest, ScaledPauseStillRunsItsStep) {
    TcpPeer peer;
    ProbeUpgrade upgrade;
    upgrade.pause_ms = 60000;
    // A scale of 0 shortens the 60-second pause to nothing, yet the step behind it still runs and
    // sends its byte.
    upgrade.set_pause_scale(0);
    upgrade.set_firmware_path(WriteFile(5).c_str());
    upgrade.set_server_ip("127.0.0.1");
    upgrade.set_server_port(peer.port());
    upgrade.StartUpgrade();
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(1), "x");
    upgrade.StopUpgrade();
}

TEST_F(XUpgradePoolTest, StopBeforeTheWorkerStartsItNeverConnects) {
    TcpPeer peer;
    ProbeUpgrade upgrade;
    upgrade.set_server_ip("127.0.0.1");
    upgrade.set_server_port(peer.port());
    upgrade.StopUpgrade();
    upgrade.StartUpgrade();
    // No connection arrives within 300 ms, and the status reads STOPPED.
    EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(300)));
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_STOPPED);
}

}  // namespace
