/*
 * Runs XHIDUpgrade end to end against the simulated HIDDevice on the USB emulation testbed. Each
 * test writes a firmware file to a temporary path and starts the upgrade with its waits scaled to
 * zero. It then polls with WaitForResult until the status leaves UPDATE_PENDING. Afterwards it
 * checks what the device recorded: requests, data reports with their lengths and flags,
 * handshakes, reboots and the firmware received. The cases cover block splitting, completion on
 * written status, device faults, stopping, and the checks made before any device traffic.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HIDDevice.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XHIDUpgrade.h"
#include "support/UsbEmulation.h"
#include "upgrade/UpgradeWait.h"

using kestrine::devsim::HIDDevice;
using kestrine::devsim::HIDFault;
using kestrine::test::WaitForResult;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMiB = 1048576;

// Each byte depends on its position, and i >> 10 shifts the pattern every 1024 bytes, so the
// device's comparison with the expected file catches misplaced data.
std::string firmwareOf(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 17) ^ (i >> 10));
    return out;
}

// A 13-byte report where only the two bytes a and b change between the progress and reboot
// requests.
Bytes bareRequest(uint8_t a, uint8_t b) {
    return {0x00, 'F', 'D', 'T', 'H', a, b, 0x62, 0x02, 0x0C, 0x00, 0x01, 0x00};
}
const Bytes kProgressRequest = bareRequest(0xB7, 0x5E);
const Bytes kRebootRequest = bareRequest(0x3E, 0x5E);

// The text ends in a zero byte, and byte 9 counts it. For size 5 the text is 34 bytes, byte 9
// holds 35, and the request is 48 bytes.
Bytes upgradeRequest(size_t size) {
    const std::string text =
        "{\n\t\"FileType\":\t2,\n\t\"FileSize\":\t" + std::to_string(size) + "\n}";
    const Bytes header = {0x00, 'F',  'D',  'T',  'H',
                          0x70, 0xC7, 0xC9, 0x01, static_cast<uint8_t>(text.size() + 1),
                          0x00, 0x01, 0x00};
    // The buffer starts zero-filled, so its last byte is the terminating zero.
    Bytes out(header.size() + text.size() + 1, 0);
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(text.begin(), text.end(), out.begin() + header.size());
    return out;
}

// The HID upgrade against the simulated device, through hidapi's hidraw backend. The procedure's
// waits are scaled to nothing: the device answers each request before the write returns.
class XHIDUpgradeTest : public kestrine::test::UsbEmulationTest {
protected:
    // Gives the pool two threads once for the whole suite.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    // The upgrade goes before the device, so it never outlives the device it talks to.
    void TearDown() override {
        upgrade_.reset();
        device_.reset();
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    // The pid and a running count keep paths apart between processes and within a test.
    std::string WriteFirmware(const std::string& content) {
        const std::string path = ::testing::TempDir() + "hid-fw-" + std::to_string(getpid()) + "-" +
                                 std::to_string(paths_.size());
        std::ofstream(path, std::ios::binary) << content;
        paths_.push_back(path);
        return path;
    }

    HIDDevice& AddDevice(HIDDevice::Options options) {
        device_ = std::make_unique<HIDDevice>(*testbed_, std::move(options));
        EXPECT_TRUE(device_->ok()) << device_->error();
        return *device_;
    }

    void StartUpgrade(const std::string& device_path, const std::string& firmware_path) {
        upgrade_ = std::make_unique<XHIDUpgrade>();
        upgrade_->set_server_ip(device_path);
        upgrade_->set_firmware_path(firmware_path.c_str());
        upgrade_->set_pause_scale(0);
        upgrade_->StartUpgrade();
    }

    // A device expecting `firmware`, and an upgrade of it.
    void Upgrade(HIDDevice::Options options, const std::string& firmware) {
        options.expected = firmware;
        AddDevice(std::move(options));
        StartUpgrade(device_->path(), WriteFirmware(firmware));
    }

    std::unique_ptr<HIDDevice> device_;
    std::unique_ptr<XHIDUpgrade> upgrade_;
    std::vector<std::string> paths_;
};

// Blocks are 1 MiB and reports carry up to 1012 bytes, plus a 13-byte head. A full block takes
// 1036 × 1012 = 1048432 bytes and one 144-byte report, so 1037 reports. The last report of each
// block carries flag 1 and starts a handshake. So 2 MiB + 3 bytes gives 1037 + 1037 + 1 = 2075
// reports, with flags at 1036, 2073 and 2074.
TEST_F(XHIDUpgradeTest, DeliversTheFirmwareInBlocksOfOneMebibyte) {
    const struct {
        size_t size;
        size_t reports;
        std::map<size_t, uint16_t> flagged;  // report index → its length; the others: 1012
    } cases[] = {
        {5, 1, {{0, 5}}},
        {1012, 1, {{0, 1012}}},
        {1013, 2, {{1, 1}}},
        {kMiB, 1037, {{1036, 144}}},
        {kMiB + 1, 1038, {{1036, 144}, {1037, 1}}},
        {2 * kMiB + 3, 2075, {{1036, 144}, {2073, 144}, {2074, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        Upgrade({}, firmwareOf(c.size));
        ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
        EXPECT_EQ(upgrade_->download_progress(), 100);
        EXPECT_TRUE(device_->verified());
        EXPECT_EQ(device_->protocol_errors(), 0u);
        EXPECT_EQ(device_->announced(), static_cast<int64_t>(c.size));

        const auto data = device_->data();
        ASSERT_EQ(data.size(), c.reports);
        for (size_t i = 0; i < data.size(); ++i) {
            const auto flagged = c.flagged.find(i);
            const uint16_t length = flagged != c.flagged.end() ? flagged->second : 1012;
            ASSERT_EQ(data[i].length, length) << "report " << i;
            ASSERT_EQ(data[i].flag, flagged != c.flagged.end() ? 1 : 0) << "report " << i;
            ASSERT_EQ(data[i].size, length + 13u) << "report " << i;
        }
        // One handshake for each block, which is one for each flagged report.
        EXPECT_EQ(device_->handshakes(), c.flagged.size());

        // The request, then after the transfer a progress request per answer below 100, the
        // one that says written, and the reboot.
        const auto requests = device_->requests();
        // With default options the device needs four progress requests before it reports the
        // firmware written.
        const std::vector<Bytes> expected = {upgradeRequest(c.size), kProgressRequest,
                                             kProgressRequest,       kProgressRequest,
                                             kProgressRequest,       kRebootRequest};
        EXPECT_EQ(requests, expected);
        EXPECT_EQ(device_->reboots(), 1u);
        upgrade_.reset();
        device_.reset();
    }
}

// The first case needs one progress request, though its progress is only 7. The second needs five
// answers below 100 plus the written one, 6 in all. The third needs twelve plus one, 13. The
// upgrade and reboot requests add 2.
TEST_F(XHIDUpgradeTest, WrittenStatusCountsAsComplete) {
    // UpdateStatus 2 ends the polling whatever "Progress" says; progress that moves keeps it
    // polling as long as it needs.
    const struct {
        std::vector<int> progress;
        int written_progress;
        size_t progress_requests;
    } cases[] = {
        {{}, 7, 1},
        {{0, 0, 5, 99, 99}, 0, 6},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 98, 99}, 100, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written_progress);
        HIDDevice::Options options;
        options.progress = c.progress;
        options.written_progress = c.written_progress;
        Upgrade(options, firmwareOf(3000));
        ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
        const auto requests = device_->requests();
        ASSERT_EQ(requests.size(), c.progress_requests + 2);
        EXPECT_EQ(requests.back(), kRebootRequest);
        upgrade_.reset();
        device_.reset();
    }
}

// A failure sends no reboot. max_reports bounds the data that may have gone out: all 1038 reports
// for the read error case, and up to 500 when the device vanishes.
TEST_F(XHIDUpgradeTest, DeviceFaultsEndInAFailure) {
    const struct {
        const char* what;
        HIDFault fault;
        size_t fault_after;
        size_t size;
        size_t max_reports;  // data reports the device may have taken
    } cases[] = {
        // Never answers the upgrade request: no firmware goes out.
        {"silent upgrade request", HIDFault::SilentUpgrade, 0, 5000, 0},
        // Progress that never moves after the transfer: polling gives up.
        {"stalled progress", HIDFault::StalledProgress, 0, 5000, 5},
        // Reads fail from the first block's handshake on.
        {"read error", HIDFault::ReadError, 3, kMiB + 10, 1038},
        // Unplugged in the middle of the first block.
        {"vanished mid-transfer", HIDFault::Vanish, 500, 2 * kMiB, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HIDDevice::Options options;
        options.fault = c.fault;
        options.fault_after = c.fault_after;
        Upgrade(options, firmwareOf(c.size));
        EXPECT_EQ(WaitForResult(*upgrade_), UPDATE_FAILED);
        EXPECT_LE(device_->data().size(), c.max_reports);
        EXPECT_EQ(device_->reboots(), 0u);
        upgrade_.reset();
        device_.reset();
    }
}

// Beyond the upgrade request there is one progress request plus kStalledPolls more; then polling
// gives up.
TEST_F(XHIDUpgradeTest, StalledProgressIsPolledABoundedNumberOfTimes) {
    HIDDevice::Options options;
    options.fault = HIDFault::StalledProgress;
    Upgrade(options, firmwareOf(100));
    ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_FAILED);
    // The upgrade request, and one progress request per answer up to the limit.
    EXPECT_EQ(device_->requests().size(), 1u + 1 + XHIDUpgrade::kStalledPolls);
}

// After a stop the upgrade must send nothing more. The firmware the device holds must be an exact
// prefix of the file.
TEST_F(XHIDUpgradeTest, StopMidTransferEndsStopped) {
    HIDDevice::Options options;
    options.reports_per_second = 5000;  // slow enough to stop it on the way
    const std::string firmware = firmwareOf(2 * kMiB);
    Upgrade(options, firmware);
    // Waits until some data has arrived, so the stop lands mid-transfer.
    ASSERT_TRUE(device_->WaitForData(20, 20s));
    upgrade_->StopUpgrade();
    ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_STOPPED);
    const size_t taken = device_->data().size();
    EXPECT_LT(taken, 2075u);
    EXPECT_LT(upgrade_->download_progress(), 100);
    // Nothing follows the stop: no polling, no reboot, no more data.
    upgrade_.reset();
    EXPECT_EQ(device_->data().size(), taken);
    EXPECT_EQ(device_->requests().size(), 1u);
    EXPECT_EQ(device_->firmware(), firmware.substr(0, device_->firmware().size()));
}

// A stop raised before StartUpgrade ends in UPDATE_STOPPED without a single request or report.
TEST_F(XHIDUpgradeTest, StopBeforeTheStartLeavesTheDeviceAlone) {
    AddDevice({});
    upgrade_ = std::make_unique<XHIDUpgrade>();
    upgrade_->set_server_ip(device_->path());
    upgrade_->set_firmware_path(WriteFirmware(firmwareOf(5000)).c_str());
    upgrade_->set_pause_scale(0);
    upgrade_->set_stop_upgrade(false);  // raises the flag all the same
    upgrade_->StartUpgrade();
    ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_STOPPED);
    EXPECT_TRUE(device_->requests().empty());
    EXPECT_TRUE(device_->data().empty());
}

// Path and file checks come before the device is opened: an empty path, a missing file, then a
// file under five bytes. A five-byte file passes, so the last two cases fail only on the device.
TEST_F(XHIDUpgradeTest, FirmwareAndDeviceChecksComeFirst) {
    AddDevice({});
    const struct {
        const char* what;
        std::string device;
        std::string firmware;
        UpdateState status;
    } cases[] = {
        {"no firmware path", device_->path(), "", UPDATE_NO_FIRMWARE_PATH},
        {"missing file", device_->path(), "/nonexistent/fw.bin", UPDATE_FILE_OPEN_FAILED},
        {"4-byte file", device_->path(), WriteFirmware("1234"), UPDATE_FILE_TOO_SMALL},
        {"no such device", "/dev/hidraw9", WriteFirmware("12345"), UPDATE_DEVICE_OPEN_FAILED},
        {"no device path", "", WriteFirmware("12345"), UPDATE_DEVICE_OPEN_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUpgrade(c.device, c.firmware);
        EXPECT_EQ(WaitForResult(*upgrade_), c.status);
        upgrade_.reset();
    }
    // No case got far enough to send the real device a request.
    EXPECT_TRUE(device_->requests().empty());
}

}  // namespace
