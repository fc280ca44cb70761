// The storage volumes of cameras in storage mode, found through udev and the mountinfo of a
// umockdev testbed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kestrine/platform/StorageVolumes.h"
#include "StorageGadget.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::StorageGadget;
using kestrine::platform::StorageVolumes;

namespace {

// Each gadget is held by a unique_ptr, so it keeps one address as the vector grows and the
// references Add returns stay valid until the test ends.
class StorageVolumesTest : public kestrine::test::UsbEmulationTest {
protected:
    // Adds a gadget to the testbed. A gadget that failed is reported but still returned.
    StorageGadget& Add() {
        gadgets_.push_back(std::make_unique<StorageGadget>(*testbed_));
        EXPECT_TRUE(gadgets_.back()->ok()) << gadgets_.back()->error();
        return *gadgets_.back();
    }

    std::vector<std::unique_ptr<StorageGadget>> gadgets_;
};

TEST_F(StorageVolumesTest, FindsMountedGadgetsInNameOrderUntilTheyGo) {
    EXPECT_TRUE(StorageVolumes::FindGadgetVolumes().empty());
    StorageGadget& first = Add();
    StorageGadget& second = Add();
    Add();  // never presented
    // The gadgets are presented in reverse order, yet the volumes come back as sdb1 then sdc1, so
    // the result follows device names.
    ASSERT_TRUE(second.Present());
    ASSERT_TRUE(first.Present());
    std::vector<StorageVolumes::Volume> volumes = StorageVolumes::FindGadgetVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].name, "sdb1");
    EXPECT_EQ(volumes[0].mount_point, first.folder());
    EXPECT_EQ(volumes[1].name, "sdc1");
    EXPECT_EQ(volumes[1].mount_point, second.folder());

    // Once the first gadget is withdrawn, its volume drops out and only the second gadget's volume
    // remains.
    first.Withdraw();
    volumes = StorageVolumes::FindGadgetVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mount_point, second.folder());
}

}  // namespace
