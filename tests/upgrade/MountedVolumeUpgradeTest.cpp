// The UVC upgrade onto real file systems, as root: a small ext2 image on a loop device mounted by
// the kernel, and a FAT image mounted through fusefat (the kernel's vfat is not everywhere). The
// simulated gadget's partition carries the mounted file system's device number, so the upgrade
// finds the real mount; the camera's side reads what arrived through the file system, and once
// more from the image after mounting it again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "upgrade/UvcStorageUpgrade.h"

using kestrine::devsim::StorageGadget;
using kestrine::test::Capture;
using kestrine::test::ReadWhole;
using kestrine::test::UvcContainer;
namespace fs = std::filesystem;

namespace {

enum class FileSystem { Ext2, Fat };

// Runs a command outside the umockdev preload (mount tools must see the real /dev), bounded in
// time; its output with its errors.
kestrine::test::CommandOutput Run(const std::string& command) {
    return Capture("{ env -u LD_PRELOAD timeout 20 " + command + " 2>&1; }");
}

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A file-system image of a few MiB in a folder of its own, mounted for real; unmounted, detached
// and removed with the object, whatever happened in between.
class MountedImage {
public:
    explicit MountedImage(FileSystem kind) : kind_(kind) {}
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;
    ~MountedImage() {
        unmount();
        if (!loop_.empty()) Run("losetup -d " + loop_);
        // Only a folder with nothing mounted on it is removed.
        if (!folder_.empty() && !mounted()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    // Makes and mounts the image; empty when mounted, else why it cannot be here.
    std::string Mount() {
        if (geteuid() != 0) return "needs root: mounts a file-system image";
        const bool ext2 = kind_ == FileSystem::Ext2;
        const std::vector<std::string> tools =
            ext2 ? std::vector<std::string>{"mkfs.ext2", "losetup", "mount", "umount"}
                 : std::vector<std::string>{"mkfs.fat", "fusefat", "fusermount"};
        for (const std::string& tool : tools) {
            if (Run("sh -c 'command -v " + tool + "'").status != 0) {
                return tool + " is missing (scripts/bootstrap installs it)";
            }
        }
        const char* node = ext2 ? "/dev/loop-control" : "/dev/fuse";
        if (access(node, R_OK | W_OK) != 0) return std::string("no usable ") + node;

        std::string pattern = ::testing::TempDir() + "kestrine-volume-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return "cannot make a folder for the image";
        folder_ = pattern;
        image_ = folder_ + "/volume.img";
        mount_point_ = folder_ + "/volume";
        std::error_code error;
        fs::create_directory(mount_point_, error);
        std::ofstream(image_, std::ios::binary).close();
        fs::resize_file(image_, 4 << 20, error);
        if (error) return "cannot make the image: " + error.message();
        const kestrine::test::CommandOutput made =
            Run(ext2 ? "mkfs.ext2 -q -F " + image_ : "mkfs.fat " + image_);
        if (made.status != 0) return "cannot format the image: " + made.text;
        if (ext2) {
            const kestrine::test::CommandOutput loop = Run("losetup --find --show " + image_);
            if (loop.status != 0 || loop.text.rfind("/dev/loop", 0) != 0) {
                return "cannot attach a loop device: " + loop.text;
            }
            loop_ = loop.text.substr(0, loop.text.find('\n'));
        }
        return mount();
    }

    // Unmounts and mounts again: what is read afterwards comes from the image.
    bool Remount() {
        unmount();
        return !mounted() && mount().empty();
    }

    const std::string& mount_point() const { return mount_point_; }
    // The block device under the mount (the loop device); 0 for FUSE, whose file systems take
    // numbers of major 0, which udev gives no block device.
    dev_t block_device() const {
        const dev_t device = DeviceOf(mount_point_);
        return major(device) != 0 ? device : 0;
    }

private:
    bool mounted() const {
        const dev_t device = DeviceOf(mount_point_);
        return device != 0 && device != DeviceOf(folder_);
    }

    std::string mount() {
        const kestrine::test::CommandOutput out =
            Run(kind_ == FileSystem::Ext2 ? "mount -t ext2 " + loop_ + " " + mount_point_
                                          : "fusefat -o rw+ " + image_ + " " + mount_point_);
        if (out.status != 0) return "cannot mount the image: " + out.text;
        if (!kestrine::test::PollUntil([this] { return mounted(); },
                                       std::chrono::seconds(10))) {
            return "the image did not appear mounted";
        }
        return "";
    }

    void unmount() {
        if (!mounted()) return;
        if (kind_ == FileSystem::Ext2) {
            if (Run("umount " + mount_point_).status != 0) Run("umount -l " + mount_point_);
        } else if (Run("fusermount -u " + mount_point_).status != 0) {
            Run("fusermount -uz " + mount_point_);
        }
        kestrine::test::PollUntil([this] { return !mounted(); }, std::chrono::seconds(10));
    }

    FileSystem kind_;
    std::string folder_;
    std::string image_;
    std::string mount_point_;
    std::string loop_;
};

class MountedVolumeUpgradeTest : public kestrine::test::UvcStorageUpgradeTest,
                              public ::testing::WithParamInterface<FileSystem> {
protected:
    MountedVolumeUpgradeTest() : volume_image_(GetParam()) {}

    void SetUp() override {
        // Mounted before the testbed is up, so that the mount tools' daemons inherit none of it.
        const std::string reason = volume_image_.Mount();
        if (!reason.empty()) GTEST_SKIP() << reason;
        UvcStorageUpgradeTest::SetUp();
    }

    MountedImage volume_image_;
};

TEST_P(MountedVolumeUpgradeTest, TheCameraFindsTheImageAndTheTriggerOnItsFileSystem) {
    const std::string root = volume_image_.mount_point();
    // An image left by an earlier attempt, longer than the new one: replaced whole.
    std::ofstream(root + "/ipc.dat", std::ios::binary) << std::string(400000, 'x');
    StorageGadget& volume = AddVolume(root, volume_image_.block_device());
    ASSERT_TRUE(volume.Present()) << volume.error();
    // Many clusters and blocks, and a last piece that fills none of them.
    const std::string firmware = UvcContainer("MainHeader", 300001);
    WithdrawOnUpdate(volume);
    EXPECT_EQ(Upgrade(files_.Write(firmware)), UPDATE_SUCCESS);
    // A success means the volume went, which the camera's side does last.
    stop_ = true;
    watcher_.join();
    EXPECT_EQ(image_.size(), firmware.size());
    EXPECT_TRUE(image_ == firmware);
    std::vector<std::string> expected = {"ipc.dat", "update"};
    if (GetParam() == FileSystem::Ext2) expected.insert(expected.begin() + 1, "lost+found");
    EXPECT_EQ(names_, expected);

    // What reached the image itself.
    ASSERT_TRUE(volume_image_.Remount());
    EXPECT_TRUE(ReadWhole(root + "/ipc.dat") == firmware);
    std::error_code error;
    EXPECT_EQ(fs::file_size(root + "/update", error), 0u) << error.message();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MountedVolumeUpgradeTest,
                         ::testing::Values(FileSystem::Ext2, FileSystem::Fat),
                         [](const ::testing::TestParamInfo<FileSystem>& param) {
                             return param.param == FileSystem::Ext2 ? "Ext2OnLoop" : "FatThroughFuse";
                         });

}  // namespace
