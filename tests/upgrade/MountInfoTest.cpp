/*
 * Checks that ParseMountInfo reads lines in the mountinfo layout, keeping the device's major and
 * minor numbers, the root and the mount point with its octal escapes undone. Lines that are
 * garbage, have a non-numeric or overflowing device number, or are empty are dropped, so eight
 * lines give four entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kestrine/upgrade/MountInfo.h"

namespace {

TEST(MountInfoTest, ReadsDeviceRootAndMountPoint) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "36 22 8:17 / /media/cam\\040one rw,nosuid - vfat /dev/sdb1 rw\n"
        "37 22 8:33 /sub /mnt/bind rw - vfat /dev/sdc1 rw\n"
        "garbage line\n"
        "38 22 8:x / /bad rw - vfat /dev/sdd1 rw\n"
        "39 22 99999999999:1 / /big rw - vfat x rw\n"
        "\n"
        "40 22 8:49 / /media/tab\\011and\\134slash\\04 rw - vfat /dev/sde1 rw";
    const auto entries = kestrine::ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].major, 8u);
    EXPECT_EQ(entries[0].minor, 1u);
    EXPECT_EQ(entries[1].minor, 17u);
    // "\040" is the octal escape for a space.
    EXPECT_EQ(entries[1].mount_point, "/media/cam one");
    EXPECT_EQ(entries[2].root, "/sub");
    // An escape cut short at the end stays as written.
    EXPECT_EQ(entries[3].mount_point, "/media/tab\tand\\slash\\04");
    // Empty text gives no entries, and so does a line whose first field is 10000 characters long.
    EXPECT_TRUE(kestrine::ParseMountInfo("").empty());
    EXPECT_TRUE(kestrine::ParseMountInfo(std::string(10000, 'x') + " 1 8:1 / /a").empty());
}

}  // namespace
