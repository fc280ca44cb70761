// The UVC upgrade against a simulated camera and the simulated disk of its storage mode, on a
// umockdev testbed: the service command through the extension unit, the volume found through
// udev and mountinfo, the files written to the folder that stands in for the volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/UvcStorageUpgrade.h"

using kestrine::devsim::StorageGadget;
using kestrine::devsim::UvcCamera;
using kestrine::devsim::UvcFault;
using kestrine::test::UvcContainer;
namespace fs = std::filesystem;

namespace {

class XUVCUpgradeTest : public kestrine::test::UvcStorageUpgradeTest {};

TEST_F(XUVCUpgradeTest, WritesTheImageAndTheTriggerThenWaitsForTheVolumeToGo) {
    const std::string firmware = UvcContainer("MainHeader", 50000);
    StorageGadget& volume = AddVolume();
    ASSERT_TRUE(volume.Present());
    // Another camera's volume, which stays: the upgrade waits for its own only.
    StorageGadget& other = AddVolume();
    ASSERT_TRUE(other.Present());
    WithdrawOnUpdate(volume);
    EXPECT_EQ(Upgrade(files_.Write(firmware), 0.01), UPDATE_SUCCESS);
    watcher_.join();
    EXPECT_EQ(image_, firmware);
    EXPECT_EQ(names_, (std::vector<std::string>{"ipc.dat", "update"}));
    EXPECT_EQ(progress_, 100);
    EXPECT_EQ(camera_->service_commands(), 1u);
    EXPECT_FALSE(fs::exists(volume.folder() + "/ipc.dat.part"));
    EXPECT_FALSE(fs::exists(other.folder() + "/ipc.dat"));
}

TEST_F(XUVCUpgradeTest, FailuresEndWithTheirStatus) {
    const std::string good = files_.Write(UvcContainer("MainHeader", 3000));
    const struct {
        const char* name;
        std::string firmware;
        bool volume;
        bool stop;
        UpdateState status;
        size_t commands;
    } cases[] = {
        {"another kind of file", files_.Write(UvcContainer("SubHeader", 3000)), true, false,
         UPDATE_FIRMWARE_TYPE_ERROR, 0},
        {"header longer than the file", files_.Write(std::string("\0\0\x10\0abc", 7)), true, false,
         UPDATE_FORMAT_ERROR, 0},
        {"no volume within the search", good, false, false, UPDATE_DEVICE_ERROR, 1},
        {"volume that never goes", good, true, false, UPDATE_FAILED, 1},
        {"stopped during the progress pass", good, true, true, UPDATE_STOPPED, 1},
    };
    size_t commands = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageGadget& volume = AddVolume();
        if (c.volume) {
            ASSERT_TRUE(volume.Present()) << volume.error();
        }
        EXPECT_EQ(Upgrade(c.firmware, 0.001, c.stop), c.status);
        // Nothing reaches the camera before the firmware passed its checks.
        commands += c.commands;
        EXPECT_EQ(camera_->service_commands(), commands);
        EXPECT_EQ(fs::exists(volume.folder() + "/ipc.dat"), c.status == UPDATE_FAILED);
        volume.Withdraw();
    }
}

TEST_F(XUVCUpgradeTest, ACameraThatRefusesTheCommandIsLeftAlone) {
    camera_.reset();
    UvcCamera::Options options;
    options.fault = UvcFault::Stall;
    camera_ = std::make_unique<UvcCamera>(*testbed_, options);
    StorageGadget& volume = AddVolume();
    ASSERT_TRUE(volume.Present());
    EXPECT_EQ(Upgrade(files_.Write(UvcContainer("MainHeader", 100))), UPDATE_DEVICE_ERROR);
    EXPECT_FALSE(fs::exists(volume.folder() + "/ipc.dat"));
}

// A volume that goes after the search found it may leave its mount point behind as a plain
// folder: nothing is written there, and the volume's going is not taken for the camera's restart.
TEST_F(XUVCUpgradeTest, AVolumeGoneBeforeTheCopyIsNotWrittenTo) {
    StorageGadget& volume = AddVolume();
    ASSERT_TRUE(volume.Present());
    // The progress pass lies between the search and the copy: 410 pieces of a scaled 10 ms.
    const std::string firmware = files_.Write(UvcContainer("MainHeader", 4200000));
    XUVCUpgrade upgrade;
    upgrade.set_server_ip(camera_->path().c_str());
    upgrade.set_firmware_path(firmware.c_str());
    upgrade.set_pause_scale(0.1);
    watcher_ = std::thread([&] {
        if (kestrine::test::PollUntil([&] { return stop_ || upgrade.download_progress() > 0; })) {
            volume.Withdraw();
        }
    });
    upgrade.Init();
    watcher_.join();
    EXPECT_EQ(upgrade.upgrade_status(), UPDATE_FAILED);
    EXPECT_TRUE(fs::is_empty(volume.folder()));
}

// Upgrades of the process take the volumes present in turns.
TEST_F(XUVCUpgradeTest, TwoVolumesAndThreeUpgradesTakeTurns) {
    const std::string firmware = files_.Write(UvcContainer("MainHeader", 100));
    StorageGadget& first = AddVolume();
    StorageGadget& second = AddVolume();
    ASSERT_TRUE(first.Present());
    ASSERT_TRUE(second.Present());
    std::vector<int> turns;
    for (int i = 0; i < 3; ++i) {
        // Neither volume goes: each upgrade fails after writing to its own.
        EXPECT_EQ(Upgrade(firmware), UPDATE_FAILED);
        const bool on_first = fs::exists(first.folder() + "/ipc.dat");
        const bool on_second = fs::exists(second.folder() + "/ipc.dat");
        EXPECT_NE(on_first, on_second);
        turns.push_back(on_first ? 1 : 2);
        fs::remove(first.folder() + "/ipc.dat");
        fs::remove(second.folder() + "/ipc.dat");
    }
    EXPECT_EQ(turns, (std::vector<int>{1, 2, 1}));
}

}  // namespace
