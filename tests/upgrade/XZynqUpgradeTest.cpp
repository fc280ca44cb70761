/*
 * Tests for an upgrade client that sends firmware to a simulated Zynq device over loopback TCP, or
 * to a bare TcpPeer that the test scripts by hand. Each case writes its firmware to a temporary
 * file and starts a device on port 0, then reads back the port it got. It points a fresh
 * ObservedUpgrade at that port and waits for a final status, or for the end of the stream. It then
 * checks the status, the progress and the frames and firmware the device recorded. Finish destroys
 * the upgrade before the device so that every case in a table starts clean, and TearDown deletes
 * every file written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XZynqUpgrade.h"
#include "ZynqUpgradeDevice.h"
#include "support/TcpPeer.h"
#include "upgrade/UpgradeWait.h"

using kestrine::devsim::ZynqUpgradeDevice;
using kestrine::devsim::ZynqUpgradeFault;
using kestrine::test::PollUntil;
using kestrine::test::TcpPeer;
using kestrine::test::WaitForResult;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// Copies the characters one to one into a byte vector, so strings compare directly with device
// frames.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds firmware that is the same on every run and varies with position, so a dropped, doubled or
// shifted byte shows up. For example, byte 0 is 17 and byte 1 is 148, and the i >> 9 term changes
// the pattern every 512 bytes.
std::string firmwareOf(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 17) ^ (i >> 9));
    return out;
}

// The upgrade under test, telling when it has seen the end of the stream.
class ObservedUpgrade : public XZynqUpgrade {
public:
    // Set from the upgrade's callback thread and read by PollUntil in the test thread, hence
    // atomic.
    std::atomic<bool> disconnected{false};

    // The base handler runs first, so once a test sees disconnected it can read the status and
    // progress the end of stream left behind.
    void DisconnectCallback() override {
        XZynqUpgrade::DisconnectCallback();
        disconnected = true;
    }
};

class XZynqUpgradeTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any upgrade is started.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    std::string WriteFirmware(const std::string& content) {
        // The process id plus a per-fixture counter gives each case of a table its own file, so no
        // case overwrites another's firmware.
        const std::string path = ::testing::TempDir() + "zynq-fw-" + std::to_string(getpid()) +
                                 "-" + std::to_string(files_++);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the upgrade opens it.
        std::ofstream(path, std::ios::binary) << content;
        paths_.push_back(path);
        return path;
    }

    // Starts a device and an upgrade of `firmware` on it.
    void Start(ZynqUpgradeDevice::Options options, const std::string& firmware, int version) {
        // Port 0 lets the system pick a free port, which port() then reports.
        device_ = std::make_unique<ZynqUpgradeDevice>(std::move(options));
        ASSERT_TRUE(device_->Start("127.0.0.1", 0));
        StartUpgrade(device_->port(), WriteFirmware(firmware), version);
    }

    // Replaces any earlier upgrade, then sets the server, firmware path and protocol version
    // before StartUpgrade, which uses them.
    void StartUpgrade(uint16_t port, const std::string& path, int version) {
        upgrade_ = std::make_unique<ObservedUpgrade>();
        upgrade_->set_server_ip("127.0.0.1");
        upgrade_->set_server_port(port);
        upgrade_->set_firmware_path(path.c_str());
        upgrade_->set_protocol_version(version);
        upgrade_->StartUpgrade();
    }

    // Ends one case of a table. The upgrade closes its connection before the device goes.
    void Finish() {
        upgrade_.reset();
        device_.reset();
    }
    void TearDown() override {
        Finish();
        // Deletes every file written during the test, including those of earlier table cases.
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    std::unique_ptr<ZynqUpgradeDevice> device_;
    std::unique_ptr<ObservedUpgrade> upgrade_;
    std::vector<std::string> paths_;
    // Counts the files written so far and numbers their names.
    int files_ = 0;
};

TEST_F(XZynqUpgradeTest, DeliversTheFirmwareByteForByte) {
    // Covers both protocol versions, a firmware shorter than the 1024-byte head and one exactly as
    // long, and two large files; 300 * 1024 + 7 is not a whole number of kilobytes.
    const struct {
        int version;
        size_t size;
    } cases[] = {{2, 5}, {3, 5}, {3, 1024}, {3, 300 * 1024}, {2, 300 * 1024 + 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.size) +
                     " bytes");
        const std::string firmware = firmwareOf(c.size);
        Start({}, firmware, c.version);
        ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
        EXPECT_EQ(upgrade_->download_progress(), 100);

        const auto requests = device_->requests();
        // Version 3 first authenticates, with a 3-byte request and a 35-byte reply, so the upgrade
        // request is frame 2. Version 2 sends it as frame 0.
        const size_t auth_frames = c.version >= 3 ? 2 : 0;
        ASSERT_EQ(requests.size(), auth_frames + 1);
        if (c.version >= 3) {
            EXPECT_EQ(requests[0], (Bytes{0x95, 0x27, 0x01}));
            EXPECT_EQ(requests[1].size(), 35u);
            EXPECT_EQ(device_->authentications(), 1);
        }
        // The upgrade request is 3 head bytes + 4 size + 16 digest + 1024 bytes of firmware head =
        // 1047.
        EXPECT_EQ(requests[auth_frames].size(), 1047u);
        const auto request = device_->request();
        EXPECT_EQ(request.size, c.size);
        // For the 5-byte case the expected head is the 5 file bytes followed by 1019 zeros.
        std::string head = firmware.substr(0, 1024);
        head.resize(1024, '\0');
        EXPECT_EQ(request.head, bytes(head));
        // Exactly the file, once, and nothing behind it.
        EXPECT_TRUE(device_->firmware() == firmware);
        EXPECT_TRUE(device_->verified());
        EXPECT_EQ(device_->extra(), 0u);
        // Clears this case's device and upgrade before the next Start; TearDown only covers the
        // last case.
        Finish();
    }
}

TEST_F(XZynqUpgradeTest, RequestCarriesTheDigestOfTheFile) {
    Start({}, "hello", 2);
    ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
    // The size 5 is big-endian in bytes 3 to 6, the digest follows, and then the file itself as
    // the start of the zero-filled head.
    Bytes expected = {0x95, 0x30, 0x01, 0x00, 0x00, 0x00, 0x05,
                      // MD5 of "hello"
                      0x5d, 0x41, 0x40, 0x2a, 0xbc, 0x4b, 0x2a, 0x76, 0xb9, 0x71, 0x9d, 0x91, 0x10,
                      0x17, 0xc5, 0x92, 'h', 'e', 'l', 'l', 'o'};
    expected.resize(1047, 0);
    ASSERT_FALSE(device_->requests().empty());
    EXPECT_EQ(device_->requests()[0], expected);
    EXPECT_EQ(device_->firmware(), "hello");
}

TEST_F(XZynqUpgradeTest, DeviceAnswersEndInTheirStatus) {
    // Maps each device fault name to the final status, the number of frames the device received
    // and whether firmware bytes reached it. For example, refuse-auth stops after the two
    // authentication frames, and garbage after the first one.
    const struct {
        const char* fault;
        int version;
        UpdateState status;
        size_t frames;          // frames the device took
        bool firmware_arrives;  // whether any firmware reached the device
    } cases[] = {
        {"none", 3, UPDATE_SUCCESS, 3, true},
        {"refuse-auth", 3, UPDATE_AUTH_FAILED, 2, false},
        {"mismatch", 2, UPDATE_TYPE_MISMATCH, 1, false},
        {"refuse", 3, UPDATE_REFUSED, 3, false},
        {"fail", 2, UPDATE_FAILED, 1, true},
        {"corrupt", 2, UPDATE_FAILED, 1, true},
        {"close-mid-transfer", 2, UPDATE_FAILED, 1, true},
        {"garbage", 3, UPDATE_FAILED, 1, false},
        {"noise", 3, UPDATE_SUCCESS, 3, true},
        {"split", 3, UPDATE_SUCCESS, 3, true},
        // Completion in place of the acceptance: no firmware went, so no success.
        {"out-of-step", 3, UPDATE_FAILED, 3, false},
        {"out-of-step", 2, UPDATE_FAILED, 1, false},
    };
    const std::string firmware = firmwareOf(4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ZynqUpgradeDevice::Options options;
        // Fails the case at once if the table holds a fault name the simulator does not know.
        ASSERT_TRUE(kestrine::devsim::ParseZynqUpgradeFault(c.fault, &options.fault));
        Start(options, firmware, c.version);
        EXPECT_EQ(WaitForResult(*upgrade_), c.status);
        EXPECT_EQ(device_->requests().size(), c.frames);
        // Any firmware at all counts as arriving; a transfer cut short still leaves bytes.
        EXPECT_EQ(!device_->firmware().empty(), c.firmware_arrives);
        if (c.status == UPDATE_SUCCESS) {
            EXPECT_TRUE(device_->firmware() == firmware);
        }
        Finish();
    }
}

TEST_F(XZynqUpgradeTest, ProgressComesFromTheDevice) {
    ZynqUpgradeDevice::Options options;
    options.fault = ZynqUpgradeFault::Stall;
    // With Stall the upgrade never finishes, so the test polls the progress instead of waiting for
    // a result, and TearDown ends the upgrade.
    Start(options, firmwareOf(2048), 3);
    // The device reports 5 % as the firmware arrives, then nothing.
    EXPECT_TRUE(PollUntil([&] { return upgrade_->download_progress() == 5; }));
    EXPECT_EQ(upgrade_->upgrade_status(), UPDATE_PENDING);
}

TEST_F(XZynqUpgradeTest, EndOfStreamBeforeAndAfterTheConfirmation) {
    const struct {
        const char* fault;
        UpdateState status;
        int progress;
    } cases[] = {
        // Progress up to 80 %, then a completion at 0 % that changes nothing, then the hang-up.
        {"finish-zero", UPDATE_FAILED, 80},
        // Completion at 100 %, then the hang-up of the reboot.
        {"none", UPDATE_SUCCESS, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ZynqUpgradeDevice::Options options;
        ASSERT_TRUE(kestrine::devsim::ParseZynqUpgradeFault(c.fault, &options.fault));
        Start(options, firmwareOf(100), 2);
        // Waits for the disconnect rather than the result, so the status read next is the one left
        // after the end of the stream.
        ASSERT_TRUE(PollUntil([&] { return upgrade_->disconnected.load(); }));
        EXPECT_EQ(upgrade_->upgrade_status(), c.status);
        EXPECT_EQ(upgrade_->download_progress(), c.progress);
        Finish();
    }
}

TEST_F(XZynqUpgradeTest, StopEndsTheConnection) {
    const struct {
        const char* when;
        ZynqUpgradeFault fault;
    } cases[] = {
        {"waiting for a silent device", ZynqUpgradeFault::Silence},
        {"in the middle of the transfer", ZynqUpgradeFault::Stall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        ZynqUpgradeDevice::Options options;
        options.fault = c.fault;
        // 64 KiB of firmware, so that a transfer is under way when the Stall case stops it.
        Start(options, firmwareOf(64 * 1024), 2);
        // Stops only once the connection carries a request, so that StopUpgrade has a live
        // connection to close.
        ASSERT_TRUE(device_->WaitForRequests(1, 5s));
        if (c.fault == ZynqUpgradeFault::Stall) {
            ASSERT_TRUE(device_->WaitForFirmware(1, 5s));
            ASSERT_TRUE(PollUntil([&] { return upgrade_->download_progress() == 5; }));
        }
        upgrade_->StopUpgrade();
        // The status is STOPPED as soon as StopUpgrade returns. The second check shows that the
        // close which follows does not overwrite it.
        EXPECT_EQ(upgrade_->upgrade_status(), UPDATE_STOPPED);
        EXPECT_TRUE(device_->WaitForClosed(1, 5s));
        EXPECT_EQ(upgrade_->upgrade_status(), UPDATE_STOPPED);
        Finish();
    }
}

TEST_F(XZynqUpgradeTest, TheKeyMustBeTheDevices) {
    const std::string custom = "0123456789ABCDEF";
    // In the second case the upgrade keeps its default key and the device rejects it. In the
    // third, the upgrade refuses the 9-character key, keeps its default, and authenticates with
    // that device's key.
    const struct {
        std::string device_key;
        std::string key;  // empty: the default
        bool key_taken;
        UpdateState status;
    } cases[] = {
        {custom, custom, true, UPDATE_SUCCESS},
        {custom, "", true, UPDATE_AUTH_FAILED},
        {"Qm7rTa2XpLw9Vd4K", "too short", false, UPDATE_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ZynqUpgradeDevice::Options options;
        options.key = c.device_key;
        device_ = std::make_unique<ZynqUpgradeDevice>(options);
        ASSERT_TRUE(device_->Start("127.0.0.1", 0));
        upgrade_ = std::make_unique<ObservedUpgrade>();
        // The key is set only when the table gives one; set_authen_key reports whether the upgrade
        // took it.
        if (!c.key.empty()) {
            EXPECT_EQ(upgrade_->set_authen_key(c.key), c.key_taken);
        }
        upgrade_->set_server_ip("127.0.0.1");
        upgrade_->set_server_port(device_->port());
        upgrade_->set_firmware_path(WriteFirmware(firmwareOf(64)).c_str());
        upgrade_->set_protocol_version(3);
        upgrade_->StartUpgrade();
        EXPECT_EQ(WaitForResult(*upgrade_), c.status);
        Finish();
    }
}

TEST_F(XZynqUpgradeTest, FileChecksAtConnectSendNothing) {
    const struct {
        std::string path;
        UpdateState status;
    } cases[] = {
        {"", UPDATE_NO_FIRMWARE_PATH},
        {::testing::TempDir() + "no-such-zynq-firmware", UPDATE_FILE_OPEN_FAILED},
        {WriteFirmware("1234"), UPDATE_FILE_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        device_ = std::make_unique<ZynqUpgradeDevice>(ZynqUpgradeDevice::Options{});
        ASSERT_TRUE(device_->Start("127.0.0.1", 0));
        StartUpgrade(device_->port(), c.path, 3);
        EXPECT_EQ(WaitForResult(*upgrade_), c.status);
        // Each of these checks ends the upgrade before any frame reaches the device.
        EXPECT_TRUE(device_->requests().empty());
        Finish();
    }
}

// The firmware changes on disk after the checks; the device here is a bare peer that accepts
// whatever it gets, so that the test decides when the file goes.
TEST_F(XZynqUpgradeTest, FileThatCannotBeReadAgainIsAFormatError) {
    // The file is changed either before the challenge is answered, so the upgrade request reads
    // the changed file, or after the upgrade request, so the transfer reads it.
    const struct {
        const char* what;
        bool at_transfer;  // else before the upgrade request
        bool truncate;     // else remove
    } cases[] = {
        {"removed before the request", false, false},
        {"shortened before the request", false, true},
        {"removed before the transfer", true, false},
        {"shortened before the transfer", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test plays the device, and each case gets a fresh peer on its own port.
        TcpPeer peer;
        const std::string path = WriteFirmware(firmwareOf(3000));
        StartUpgrade(peer.port(), path, 3);
        ASSERT_TRUE(peer.Accept());
        ASSERT_EQ(peer.Receive(3), std::string("\x95\x27\x01", 3));
        // Truncating rewrites the file as two bytes, "12"; removing deletes it. Either way the
        // upgrade can no longer read it as it was checked.
        const auto change = [&] {
            if (c.truncate) {
                std::ofstream(path, std::ios::binary | std::ios::trunc) << "12";
            } else {
                std::remove(path.c_str());
            }
        };
        if (!c.at_transfer) change();
        // A challenge frame: the 3-byte head followed by 8 challenge bytes.
        ASSERT_TRUE(
            peer.Send(std::string("\x95\x27\x02"
                                  "ABCDEFGH",
                                  11)));
        ASSERT_EQ(peer.Receive(35).size(), 35u);
        // The authentication verdict 0x01 accepts, so the upgrade goes on to build its request.
        ASSERT_TRUE(peer.Send(std::string("\x95\x27\x04\x01", 4)));
        if (c.at_transfer) {
            ASSERT_EQ(peer.Receive(1047).size(), 1047u);
            change();
            // Accepting the request now makes the upgrade read the changed file for the transfer.
            ASSERT_TRUE(peer.Send(std::string("\x95\x30\x01\x01", 4)));
        }
        EXPECT_EQ(WaitForResult(*upgrade_, 10s), UPDATE_FORMAT_ERROR);
        // The upgrade is closed before the peer leaves scope at the end of the iteration.
        upgrade_.reset();
    }
}

}  // namespace
