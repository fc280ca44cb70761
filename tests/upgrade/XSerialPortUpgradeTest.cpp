/*
 * Drives XSerialPortUpgrade against a simulated serial MCU (SerialMcu) and checks both the final
 * status and the device's record of frames, packets and image. Each case starts a device, writes a
 * firmware file, builds an upgrade aimed at the device's path with pauses scaled down, starts it
 * and waits for the result with WaitForResult. The fixture owns the upgrade and the device through
 * unique_ptrs. Table-driven tests call Finish at the end of every row so the next row starts from
 * a fresh device and upgrade.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XSerialPortUpgrade.h"
#include "SerialMcu.h"
#include "upgrade/FirmwareFiles.h"
#include "upgrade/UpgradeWait.h"

using kestrine::devsim::SerialMcu;
using kestrine::devsim::SerialMcuFault;
using kestrine::test::PollUntil;
using kestrine::test::WaitForResult;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// The procedure's pauses and answer windows at a fifth of their length: the 2 s after the
// switch become 400 ms, a packet's window 42 ms.
constexpr double kPauseScale = 0.2;

// A pattern that varies byte to byte and, through i >> 9, from one 512-byte block to the next, so
// a shifted or repeated packet shows in the image comparison. For example, byte 1 is 148 and byte
// 512 is 17 ^ 1 = 16.
Bytes firmwareOf(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + 17) ^ (i >> 9));
    return out;
}

// What the device should hold: the file and FF up to the next 512 bytes.
Bytes padded(Bytes firmware) {
    // Rounds up to a multiple of 512: 5 becomes 512, 512 stays 512, 513 becomes 1024, and an empty
    // file stays empty.
    firmware.resize((firmware.size() + 511) / 512 * 512, 0xFF);
    return firmware;
}

class XSerialPortUpgradeTest : public ::testing::Test {
protected:
    // Two workers, created once for the whole suite, so StartUpgrade has threads to run the
    // procedure on.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    std::string WriteFirmware(const Bytes& content) { return files_.Write(content); }

    // A failed ASSERT here ends only this helper; the text Start wrote into error is printed with
    // it.
    void StartDevice(SerialMcu::Options options = {}) {
        device_ = std::make_unique<SerialMcu>(std::move(options));
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
    }

    // An upgrade of `path` on the device's port, not started yet.
    void MakeUpgrade(const std::string& path, const std::string& port = "") {
        upgrade_ = std::make_unique<XSerialPortUpgrade>();
        // The port path travels in the server address field; an empty port selects the simulated
        // device's own path.
        upgrade_->set_server_ip(port.empty() ? device_->path() : port);
        upgrade_->set_firmware_path(path.c_str());
        // Every upgrade made here gets kPauseScale; a test may set another scale afterwards, as
        // the handshake stop test does.
        upgrade_->set_pause_scale(kPauseScale);
    }

    // Starts without waiting; callers follow with WaitForResult.
    void Upgrade(const Bytes& firmware, SerialMcu::Options options = {}) {
        StartDevice(std::move(options));
        MakeUpgrade(WriteFirmware(firmware));
        upgrade_->StartUpgrade();
    }

    // Ends one case of a table: the upgrade goes first, then the device.
    void Finish() {
        upgrade_.reset();
        device_.reset();
    }
    void TearDown() override { Finish(); }

    kestrine::test::FirmwareFiles files_;
    std::unique_ptr<SerialMcu> device_;
    std::unique_ptr<XSerialPortUpgrade> upgrade_;
};

// The packet count is the size divided by 512, rounded up: 20000 / 512 = 39.06, so 40.
TEST_F(XSerialPortUpgradeTest, DeliversTheImageInPaddedPackets) {
    const struct {
        size_t size;
        uint32_t packets;
    } cases[] = {{5, 1}, {512, 1}, {513, 2}, {4096, 8}, {20000, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const Bytes firmware = firmwareOf(c.size);
        Upgrade(firmware);
        ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
        EXPECT_EQ(upgrade_->download_progress(), 100);

        const SerialMcu::Record record = device_->record();
        EXPECT_EQ(record.iap_switches, 1);
        EXPECT_EQ(record.confirms, 1);
        EXPECT_EQ(record.infos, 1);
        EXPECT_EQ(record.announced, c.packets);
        EXPECT_EQ(record.bad_packets, 0);
        EXPECT_TRUE(record.complete());
        EXPECT_TRUE(record.image == padded(firmware));
        // At least the two handshake frames and one frame per packet; more are allowed because a
        // late-answered packet may be sent again.
        ASSERT_GE(record.frames.size(), 2u + c.packets);
        // The switch frame comes first, then the packet count in four bytes, most significant
        // first; every count in the table is below 256, so only the last byte varies.
        EXPECT_EQ(record.frames[0], (Bytes{0x99, 0x02}));
        EXPECT_EQ(record.frames[1], (Bytes{0x99, 0x03, 0, 0, 0, static_cast<uint8_t>(c.packets)}));
        // Indexes from 1, in order (a packet whose answer came late may go twice).
        std::vector<uint32_t> indexes = record.packets;
        // std::unique removes only adjacent repeats, so a resent packet collapses into one entry,
        // but an index out of order still fails the comparison.
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        std::vector<uint32_t> expected(c.packets);
        for (uint32_t i = 0; i < c.packets; ++i) expected[i] = i + 1;
        EXPECT_EQ(indexes, expected);
        Finish();
    }
}

TEST_F(XSerialPortUpgradeTest, APacketOfFillerCarriesChecksumFE00) {
    // 513 bytes: the second packet is one file byte (FF here) and 511 FF.
    Upgrade(Bytes(513, 0xFF));
    ASSERT_EQ(WaitForResult(*upgrade_), UPDATE_SUCCESS);
    const SerialMcu::Record record = device_->record();
    // Exactly four frames: switch, count and two packets, with nothing resent.
    ASSERT_EQ(record.frames.size(), 4u);
    // Both packets hold the same 512 FF bytes, so both carry the same FE 00; only the index
    // differs.
    EXPECT_EQ(record.frames[2], (Bytes{0x99, 0x04, 0, 0, 0, 1, 0xFE, 0x00}));
    EXPECT_EQ(record.frames[3], (Bytes{0x99, 0x04, 0, 0, 0, 2, 0xFE, 0x00}));
}

// confirms counts handshake attempts: three when the device never produces a usable answer, one
// otherwise. packets is a lower bound on success, because of resends, and an exact count on
// failure.
TEST_F(XSerialPortUpgradeTest, DeviceBehaviourEndsInItsStatus) {
    const struct {
        const char* name;
        SerialMcuFault fault;
        uint32_t app_baud;
        UpdateState status;
        int confirms;
        size_t packets;  // packet frames the device received
    } cases[] = {
        {"switch understood at 9600", SerialMcuFault::None, 9600, UPDATE_SUCCESS, 1, 3},
        // The command at 9600 arrives garbled; the one at 115200 switches.
        {"switch understood at 115200 only", SerialMcuFault::None, 115200, UPDATE_SUCCESS, 1, 3},
        {"answers split across reads", SerialMcuFault::Split, 0, UPDATE_SUCCESS, 1, 3},
        {"never answers", SerialMcuFault::Silence, 0, UPDATE_DEVICE_ERROR, 3, 0},
        // Noise before the head: no answer is a frame.
        {"noise before the head", SerialMcuFault::Noise, 0, UPDATE_DEVICE_ERROR, 3, 0},
        {"floods the port", SerialMcuFault::Flood, 0, UPDATE_DEVICE_ERROR, 3, 0},
        {"refuses the number of packets", SerialMcuFault::RefuseInfo, 0, UPDATE_FAILED, 1, 0},
        {"99 A1 on packet 1", SerialMcuFault::Nak, 0, UPDATE_FAILED, 1, 1},
        {"hangs up at packet 2", SerialMcuFault::HangUp, 0, UPDATE_FAILED, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialMcu::Options options;
        options.fault = c.fault;
        // HangUp strikes at packet 2 so that one packet gets through first; every other fault
        // strikes at packet 1.
        options.fault_packet = c.fault == SerialMcuFault::HangUp ? 2 : 1;
        options.app_baud = c.app_baud;
        // 1200 bytes make three packets, which matches the 3 expected in the success rows.
        const Bytes firmware = firmwareOf(1200);
        Upgrade(firmware, options);
        EXPECT_EQ(WaitForResult(*upgrade_), c.status);
        const SerialMcu::Record record = device_->record();
        EXPECT_EQ(record.iap_switches, 1);
        EXPECT_EQ(record.confirms, c.confirms);
        if (c.status == UPDATE_SUCCESS) {
            EXPECT_TRUE(record.image == padded(firmware));
            EXPECT_GE(record.packets.size(), c.packets);
        } else {
            EXPECT_EQ(record.packets.size(), c.packets);
            EXPECT_LT(upgrade_->download_progress(), 100);
        }
        Finish();
    }
}

// One device serves every row, because each row fails before the upgrade says anything on the
// port.
TEST_F(XSerialPortUpgradeTest, PreparationFailuresAreDeviceErrors) {
    StartDevice();
    const struct {
        const char* name;
        std::string firmware;
        std::string port;
    } cases[] = {
        {"no firmware path", "", ""},
        {"missing firmware", "/nonexistent/firmware.bin", ""},
        {"4-byte firmware", WriteFirmware(Bytes(4, 1)), ""},
        {"no such port", WriteFirmware(Bytes(600, 1)), "/dev/nonexistent-tty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeUpgrade(c.firmware, c.port);
        upgrade_->StartUpgrade();
        EXPECT_EQ(WaitForResult(*upgrade_), UPDATE_DEVICE_ERROR);
        // Destroyed before the next row builds its own upgrade.
        upgrade_.reset();
    }
    // The device heard nothing.
    EXPECT_EQ(device_->record().iap_switches, 0);
    // Not even unreadable bytes reached the device.
    EXPECT_EQ(device_->record().garbled, 0u);
}

TEST_F(XSerialPortUpgradeTest, StopMidTransferEndsWithStopped) {
    // Paced at 115200 baud, 400 packets take seconds: the stop comes well before the end.
    SerialMcu::Options options;
    // The pace slows the device down; the file is 400 × 512 = 204800 bytes, or 400 packets.
    options.pace = 11520;
    Upgrade(firmwareOf(400 * 512), options);
    // Waits for the first progress so that the stop lands during the transfer rather than before
    // the worker starts.
    ASSERT_TRUE(PollUntil([&] { return upgrade_->download_progress() > 0; }));
    upgrade_->StopUpgrade();
    EXPECT_EQ(WaitForResult(*upgrade_), UPDATE_STOPPED);
    const int progress = upgrade_->download_progress();
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, 100);
    EXPECT_FALSE(device_->record().complete());
}

// StopUpgrade before StartUpgrade: the upgrade ends stopped with progress 0, and no switch command
// reaches the device.
TEST_F(XSerialPortUpgradeTest, StopBeforeTheWorkerStartsSendsNothing) {
    StartDevice();
    MakeUpgrade(WriteFirmware(firmwareOf(600)));
    upgrade_->StopUpgrade();
    upgrade_->StartUpgrade();
    EXPECT_EQ(WaitForResult(*upgrade_), UPDATE_STOPPED);
    EXPECT_EQ(upgrade_->download_progress(), 0);
    EXPECT_EQ(device_->record().iap_switches, 0);
}

TEST_F(XSerialPortUpgradeTest, StopDuringTheHandshakeEndsWithStopped) {
    SerialMcu::Options options;
    options.fault = SerialMcuFault::Silence;
    StartDevice(options);
    MakeUpgrade(WriteFirmware(firmwareOf(600)));
    // Unscaled, the three unanswered handshakes take more than 3 s; the stop cuts them short.
    upgrade_->set_pause_scale(1.0);
    upgrade_->StartUpgrade();
    // A confirm shows the handshake has begun; the stop is sent only after that.
    ASSERT_TRUE(device_->WaitFor([](const SerialMcu::Record& r) { return r.confirms > 0; }, 20s));
    upgrade_->StopUpgrade();
    EXPECT_EQ(WaitForResult(*upgrade_), UPDATE_STOPPED);
    // The destructor waits for the procedure to end; it sends nothing more meanwhile.
    const int confirms = device_->record().confirms;
    upgrade_.reset();
    EXPECT_EQ(device_->record().confirms, confirms);
    EXPECT_EQ(device_->record().infos, 0);
}

}  // namespace
