// Whole RV1109 upgrades against the simulated device on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/RV1109UpgradeRequests.h"
#include "Kestrine/upgrade/XRV1109Upgrade.h"
#include "RV1109UpgradeDevice.h"
#include "support/TcpPeer.h"
#include "upgrade/UpgradeWait.h"

using kestrine::devsim::RV1109UpgradeDevice;
using kestrine::devsim::RV1109UpgradeFault;
using kestrine::test::PollUntil;
using kestrine::test::TcpPeer;
using kestrine::test::WaitForResult;
using namespace std::chrono_literals;

namespace {

// The same credentials go to the simulated device and to every upgrade, so the device accepts the
// update command unless a test gives the device another password.
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "secret";

// Each test writes its firmware files through WriteFirmware, which records them in files_ so that
// uploads can be checked byte for byte and TearDown can delete them.
class XRV1109UpgradeTest : public ::testing::Test {
protected:
    // The pool is process-wide, so each test sets its worker count before starting any upgrade;
    // tests that rely on pauses not blocking use a single worker.
    static void StartPool(int workers) { XThreadPool::Get()->Init(workers); }

    // The files are unlinked first because rmdir only removes an empty directory.
    void TearDown() override {
        for (const auto& file : files_) unlink(file.first.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }

    // A firmware of `size` bytes that no shifted copy of itself matches, in a directory of its
    // own, so that the part head must strip the path.
    std::string WriteFirmware(size_t size) {
        // The directory depends only on the process id, so every call in one test reuses it; mkdir
        // failing on an existing directory is ignored for that reason.
        directory_ = ::testing::TempDir() + "rv1109-" + std::to_string(getpid());
        mkdir(directory_.c_str(), 0700);
        const std::string path = directory_ + "/fw-" + std::to_string(size) + ".img";
        std::string bytes(size, '\0');
        // Each byte is the top eight bits of a state advanced by a multiply-add and seeded from
        // the size, so firmware of different sizes has different contents.
        uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 1;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        files_[path] = bytes;
        return path;
    }

    static RV1109UpgradeDevice::Options DeviceOptions(
        RV1109UpgradeFault fault = RV1109UpgradeFault::None) {
        // Only the fault, the credentials and the time step are set here; the callers adjust
        // progress_step, step_ms or password when a test needs another device.
        RV1109UpgradeDevice::Options options;
        options.username = kUser;
        options.password = kPassword;
        options.fault = fault;
        // The progress rises by questions only, so that their number is known.
        options.step_ms = std::chrono::hours(1);
        return options;
    }

    static std::unique_ptr<XRV1109Upgrade> Upgrade(uint16_t port, const std::string& path,
                                                   double pause_scale) {
        // With pause_scale 0 the pieces go out back to back; tests that need the pauses at full
        // length pass 1.
        auto upgrade = std::make_unique<XRV1109Upgrade>();
        upgrade->set_server_ip("127.0.0.1");
        upgrade->set_server_port(port);
        upgrade->set_username(kUser);
        upgrade->set_passwd(kPassword);
        upgrade->set_firmware_path(path.c_str());
        upgrade->set_pause_scale(pause_scale);
        return upgrade;
    }

    // The requests as "target cmd" words.
    static std::vector<std::string> Conversation(const RV1109UpgradeDevice& device) {
        std::vector<std::string> words;
        for (const auto& request : device.requests()) {
            // A request with an empty cmd yields its target alone, as in "/upload"; others read
            // like "/update ReqGetUpdateStatus".
            words.push_back(request.target + (request.cmd.empty() ? "" : " " + request.cmd));
        }
        return words;
    }

    std::string directory_;
    std::map<std::string, std::string> files_;  // path → contents
};

// Builds the expected status polls as `count` copies of one word, for joining into a conversation.
std::vector<std::string> Polls(size_t count) {
    return std::vector<std::string>(count, "/update ReqGetUpdateStatus");
}

// `a` is taken by value so it can be extended and returned without touching the caller's vector.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The update command is always followed by the single multipart upload on success, hence the two
// words together.
const std::vector<std::string> kUntilUpload = {"/update ReqUpdateFile", "/upload"};
const std::vector<std::string> kReboot = {"/update ReqSetManualRebootSet"};

TEST_F(XRV1109UpgradeTest, DeliversTheFirmwareByteForByte) {
    StartPool(2);
    // The first piece also carries the part head with the file name, so its room for file bytes is
    // the chunk less the head for an empty name less the name; the placeholder has five digits,
    // like the names WriteFirmware gives first_piece and its double.
    const size_t first_piece = kestrine::kRV1109ChunkSize - kestrine::RV1109PartHead("").size() -
                               std::string("fw-00000.img").size();
    // The smallest file; one that fills the first piece; a multiple of it; several pieces.
    const size_t sizes[] = {5, first_piece, 2 * first_piece, 100 * 1024};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = WriteFirmware(size);
        RV1109UpgradeDevice device(DeviceOptions());
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        auto upgrade = Upgrade(device.port(), path, 0);
        upgrade->StartUpgrade();
        // ASSERT rather than EXPECT, since the checks below read uploads and requests that only
        // exist after a success.
        ASSERT_EQ(WaitForResult(*upgrade), UPDATE_SUCCESS);
        EXPECT_EQ(upgrade->download_progress(), 100);

        const std::vector<RV1109UpgradeDevice::Upload> uploads = device.uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].file_name, "fw-" + std::to_string(size) + ".img");
        EXPECT_EQ(uploads[0].content_type, "application/octet-stream");
        // EXPECT_TRUE on == keeps a mismatch from printing the whole binary firmware twice.
        EXPECT_TRUE(uploads[0].data == files_[path]) << "the firmware arrived altered";

        // The device's progress rises 25 a question: four polls, then the reboot.
        EXPECT_EQ(Conversation(device), Join(Join(kUntilUpload, Polls(4)), kReboot));
        const std::vector<RV1109UpgradeDevice::Request> requests = device.requests();
        const std::string host = "127.0.0.1:" + std::to_string(device.port());
        // The first request is compared whole, head and body, with what the request builder makes
        // for this host and size.
        EXPECT_EQ(
            requests[0].head + requests[0].body,
            kestrine::RV1109UpdateFileRequest(host, kUser, kPassword, static_cast<int64_t>(size)));
        // The name's length enters the upload's Content-Length, so it is taken from what the
        // device actually received.
        const size_t name_size = uploads[0].file_name.size();
        // For size 5 and the name fw-5.img the expected length is 5 + 142 + 8 + 46 = 201; only the
        // head is checked, the body being compared through uploads.
        EXPECT_EQ(requests[1].head, kestrine::RV1109UploadHeader(
                                        host, static_cast<int64_t>(size + 142 + name_size + 46)));
        // The third request is the first status poll, right after the upload.
        EXPECT_EQ(requests[2].head + requests[2].body,
                  kestrine::RV1109StatusRequest(host, kUser, kPassword));
        EXPECT_EQ(requests.back().head + requests.back().body,
                  kestrine::RV1109RebootRequest(host, kUser, kPassword));
    }
}

// Each row gives a device fault, the pause scale, the status the upgrade must end in, the exact
// conversation the device saw and whether the whole firmware arrived.
TEST_F(XRV1109UpgradeTest, EachFaultEndsInItsStatus) {
    StartPool(2);
    const std::string path = WriteFirmware(100 * 1024);
    const struct {
        RV1109UpgradeFault fault;
        double pause_scale;
        UpdateState status;
        std::vector<std::string> conversation;
        bool delivered;
    } cases[] = {
        {RV1109UpgradeFault::None, 0, UPDATE_SUCCESS, Join(Join(kUntilUpload, Polls(4)), kReboot),
         true},
        {RV1109UpgradeFault::Reject, 0, UPDATE_DEVICE_REJECTED, {"/update ReqUpdateFile"}, false},
        // The progress stops at 50: compared on the 7th answer, found unchanged on the 14th; the
        // 3-second read time-out then ends the upgrade.
        {RV1109UpgradeFault::Stall, 0, UPDATE_TIMEOUT, Join(kUntilUpload, Polls(14)), true},
        // With the pauses between pieces the device hangs up between two of them.
        {RV1109UpgradeFault::DisconnectMidUpload,
         1,
         UPDATE_FAILED,
         {"/update ReqUpdateFile"},
         false},
        {RV1109UpgradeFault::Garbage, 0, UPDATE_SUCCESS,
         Join(Join(kUntilUpload, Polls(4)), kReboot), true},
        {RV1109UpgradeFault::Split, 0, UPDATE_SUCCESS, Join(Join(kUntilUpload, Polls(4)), kReboot),
         true},
        // Answers that do not answer the request, or refuse it in their status line, confirm
        // nothing: no firmware went, so no success.
        {RV1109UpgradeFault::OutOfStep, 0, UPDATE_FAILED, {"/update ReqUpdateFile"}, false},
        {RV1109UpgradeFault::NoCmd, 0, UPDATE_FAILED, {"/update ReqUpdateFile"}, false},
        {RV1109UpgradeFault::Status500, 0, UPDATE_FAILED, {"/update ReqUpdateFile"}, false},
    };
    for (const auto& c : cases) {
        // The fault's number labels failures, as the loop reuses one firmware file for every case.
        SCOPED_TRACE(static_cast<int>(c.fault));
        RV1109UpgradeDevice device(DeviceOptions(c.fault));
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        auto upgrade = Upgrade(device.port(), path, c.pause_scale);
        upgrade->StartUpgrade();
        EXPECT_EQ(WaitForResult(*upgrade), c.status);
        EXPECT_EQ(Conversation(device), c.conversation);
        const auto uploads = device.uploads();
        // Delivered means one upload identical to the file, so the Stall case counts as delivered
        // although it times out.
        EXPECT_EQ(uploads.size() == 1 && uploads[0].data == files_[path], c.delivered);
    }
}

// The progress reported must only take values reachable from the firmware bytes handed over piece
// by piece, in order.
TEST_F(XRV1109UpgradeTest, ProgressCountsFirmwareBytesHandedOver) {
    StartPool(1);
    const size_t size = 100 * 1024;
    const std::string path = WriteFirmware(size);
    // After each piece: the first carries the part head, the others 20480 file bytes.
    const size_t first = kestrine::kRV1109ChunkSize -
                         kestrine::RV1109PartHead(kestrine::RV1109FirmwareName(path)).size();
    // Starts at 0, then one value per piece: the cumulative file bytes, capped at the size, turned
    // into a percentage and truncated by the int cast, the last piece giving exactly 100.
    std::vector<int> expected = {0};
    for (size_t sent = first;; sent += kestrine::kRV1109ChunkSize) {
        const size_t counted = std::min(sent, size);
        expected.push_back(static_cast<int>(static_cast<float>(counted) / size * 100.0));
        if (counted == size) break;
    }
    ASSERT_EQ(expected.back(), 100);

    RV1109UpgradeDevice::Options options = DeviceOptions();
    // A 20 ms step lets the device progress with time instead of by questions, so the upgrade is
    // not held back by its poll count.
    options.step_ms = 20ms;
    RV1109UpgradeDevice device(options);
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    // Full pauses between pieces spread the upload over time so that intermediate percentages can
    // be caught.
    auto upgrade = Upgrade(device.port(), path, 1);
    upgrade->StartUpgrade();
    std::vector<int> seen = {0};
    // Only changes are recorded; polling can miss steps, so the check is that every seen value is
    // an expected one, not that all are seen.
    ASSERT_TRUE(PollUntil([&] {
        const int progress = upgrade->download_progress();
        if (progress != seen.back()) seen.push_back(progress);
        return upgrade->upgrade_status() != UPDATE_PENDING;
    }));
    EXPECT_EQ(upgrade->upgrade_status(), UPDATE_SUCCESS);
    // Whatever the polls caught lies on the expected steps, in order.
    for (const int progress : seen) {
        EXPECT_NE(std::find(expected.begin(), expected.end(), progress), expected.end())
            << progress;
    }
    // Progress must never go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
}

TEST_F(XRV1109UpgradeTest, WrittenAtTheFirstStatusGoesStraightToReboot) {
    StartPool(1);
    RV1109UpgradeDevice::Options options = DeviceOptions();
    // With a step of 100 the first status answer already reports the firmware written, so one poll
    // precedes the reboot.
    options.progress_step = 100;
    RV1109UpgradeDevice device(options);
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    auto upgrade = Upgrade(device.port(), WriteFirmware(5), 0);
    upgrade->StartUpgrade();
    EXPECT_EQ(WaitForResult(*upgrade), UPDATE_SUCCESS);
    EXPECT_EQ(Conversation(device), Join(Join(kUntilUpload, Polls(1)), kReboot));
}

TEST_F(XRV1109UpgradeTest, HangUpAfterTheRebootKeepsSuccess) {
    StartPool(1);
    RV1109UpgradeDevice device(DeviceOptions());
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    auto upgrade = Upgrade(device.port(), WriteFirmware(5), 0);
    upgrade->StartUpgrade();
    // ASSERT because the hang-up below only happens after the reboot request of a successful run.
    ASSERT_EQ(WaitForResult(*upgrade), UPDATE_SUCCESS);
    // The device hangs up to reboot; the task sees the end of the stream and lets go.
    ASSERT_TRUE(device.WaitForClosed(1, 5s));
    // The task drops its connection once the stream ends, and the status reached before stays.
    ASSERT_TRUE(PollUntil([&] { return !upgrade->is_connected(); }, 5s));
    EXPECT_EQ(upgrade->upgrade_status(), UPDATE_SUCCESS);
}

TEST_F(XRV1109UpgradeTest, StopInTheMiddleOfTheUpload) {
    StartPool(1);
    // 400 pieces, each after a 10 ms pause: the upload lasts seconds.
    const size_t size = 8u << 20;
    const std::string path = WriteFirmware(size);
    RV1109UpgradeDevice device(DeviceOptions());
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    auto upgrade = Upgrade(device.port(), path, 1);
    upgrade->StartUpgrade();
    // Waits for at least one upload byte, so the stop lands in the middle of the upload rather
    // than before it.
    ASSERT_TRUE(device.WaitForUploadBytes(1, 10s));
    upgrade->StopUpgrade();
    // Checked without waiting: StopUpgrade has set the status by the time it returns.
    EXPECT_EQ(upgrade->upgrade_status(), UPDATE_STOPPED);
    EXPECT_TRUE(device.WaitForClosed(1, 5s));
    EXPECT_LT(device.upload_bytes(), size);
    // A cut-off upload is not recorded as an upload by the device.
    EXPECT_TRUE(device.uploads().empty());
    EXPECT_LT(upgrade->download_progress(), 100);
}

TEST_F(XRV1109UpgradeTest, RefusedConnectionIsAConnectionError) {
    StartPool(1);
    // The peer's port is taken and its listener closed, so connecting to it is refused.
    TcpPeer peer;
    const uint16_t port = peer.port();
    peer.CloseListener();
    auto upgrade = Upgrade(port, WriteFirmware(5), 0);
    upgrade->StartUpgrade();
    EXPECT_EQ(WaitForResult(*upgrade), UPDATE_CONNECTION_ERROR);
}

TEST_F(XRV1109UpgradeTest, FileChecksEndItBeforeAnyRequest) {
    StartPool(1);
    const struct {
        std::string path;
        UpdateState status;
    } cases[] = {
        {"", UPDATE_NO_FIRMWARE_PATH},
        {::testing::TempDir() + "no-such-rv1109-firmware", UPDATE_FILE_OPEN_FAILED},
        {WriteFirmware(4), UPDATE_FILE_TOO_SMALL},
    };
    for (const auto& c : cases) {
        RV1109UpgradeDevice device(DeviceOptions());
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        auto upgrade = Upgrade(device.port(), c.path, 0);
        upgrade->StartUpgrade();
        EXPECT_EQ(WaitForResult(*upgrade), c.status) << c.path;
        // The device does see one connection even though the file checks fail, but not a single
        // request.
        EXPECT_TRUE(PollUntil([&] { return device.connections() == 1; }, 5s));
        EXPECT_TRUE(device.requests().empty());
    }
}

TEST_F(XRV1109UpgradeTest, FirmwareGoneBeforeTheUploadIsAFormatError) {
    StartPool(1);
    const std::string path = WriteFirmware(64);
    // The test plays the device itself so it can delete the firmware after the update command is
    // answered and before the upload starts.
    TcpPeer peer;
    auto upgrade = Upgrade(peer.port(), path, 0);
    upgrade->StartUpgrade();
    ASSERT_TRUE(peer.Accept());
    const std::string request = kestrine::RV1109UpdateFileRequest(
        "127.0.0.1:" + std::to_string(peer.port()), kUser, kPassword, 64);
    // The update command must arrive byte for byte as the builder makes it for a 64-byte file.
    EXPECT_EQ(peer.Receive(request.size()), request);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A success answer to the update command; Content-Length is computed from the body so the
    // answer is complete.
    const std::string body = R"({"Cmd":"AswUpdateFile","Content":{"nResult":0}})";
    ASSERT_TRUE(peer.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body));
    EXPECT_EQ(WaitForResult(*upgrade), UPDATE_FORMAT_ERROR);
    upgrade->StopUpgrade();
    // Nothing was announced that could not be delivered.
    EXPECT_EQ(peer.Receive(1, 1s), "");
}

TEST_F(XRV1109UpgradeTest, RefusedUpdateCommandEndsAtOnceWithTheDeviceCode) {
    StartPool(1);
    RV1109UpgradeDevice::Options options = DeviceOptions();
    // A device password other than the upgrade's makes the device refuse the update command with
    // its authentication code.
    options.password = "other";
    RV1109UpgradeDevice device(options);
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    auto upgrade = Upgrade(device.port(), WriteFirmware(5), 0);
    upgrade->StartUpgrade();
    // Not the 420 s time-out: the refusal ends it as soon as it arrives.
    EXPECT_EQ(WaitForResult(*upgrade), UPDATE_REFUSED);
    // The device's own result code is kept on the upgrade, beside the generic refusal status.
    EXPECT_EQ(upgrade->device_result(), RV1109UpgradeDevice::kAuthFailed);
    EXPECT_TRUE(device.WaitForClosed(1, 5s));
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].result, RV1109UpgradeDevice::kAuthFailed);
}

TEST_F(XRV1109UpgradeTest, SeveralUpgradesOnOneWorkerFinishTogether) {
    // One worker and the pauses at their full length: the upgrades only finish side by side
    // if no pause holds up the worker.
    StartPool(1);
    RV1109UpgradeDevice::Options options = DeviceOptions();
    options.step_ms = 20ms;
    RV1109UpgradeDevice device(options);
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    std::vector<std::unique_ptr<XRV1109Upgrade>> upgrades;
    // Distinct sizes give distinct file names, which is how each upload is matched below to the
    // file it came from.
    for (size_t size : {5000, 6000, 70000, 80000}) {
        upgrades.push_back(Upgrade(device.port(), WriteFirmware(size), 1));
    }
    for (auto& upgrade : upgrades) upgrade->StartUpgrade();
    for (auto& upgrade : upgrades) EXPECT_EQ(WaitForResult(*upgrade), UPDATE_SUCCESS);
    const std::vector<RV1109UpgradeDevice::Upload> uploads = device.uploads();
    ASSERT_EQ(uploads.size(), upgrades.size());
    for (const auto& upload : uploads) {
        // Uploads can arrive in any order, so each is looked up by the name the upgrade derives
        // from a path.
        const auto file = std::find_if(files_.begin(), files_.end(), [&](const auto& entry) {
            return kestrine::RV1109FirmwareName(entry.first) == upload.file_name;
        });
        ASSERT_NE(file, files_.end()) << upload.file_name;
        EXPECT_TRUE(upload.data == file->second) << upload.file_name;
    }
}

}  // namespace
