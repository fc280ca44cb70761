/*
 * Runs SearchHIDDevices against simulated HID devices that the UsbEmulationTest fixture exposes
 * through hidapi enumeration and hidraw nodes. Add creates each device from its options. Search
 * collects every reported ts_UsbDeviceInfo into a Found through the callback. Each HIDDevice keeps
 * the requests it received, so the tests check both what is reported and which devices were asked
 * at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HIDDevice.h"
#include "Kestrine/devices/HIDSearch.h"
#include "Kestrine/upgrade/XHIDDevices.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::HIDDevice;
using kestrine::devsim::HIDFault;

namespace {

struct Found {
    int type;
    std::string version, name, model, serial, path;
};

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The HID search against simulated devices, through hidapi's enumeration and hidraw nodes.
class HIDSearchTest : public kestrine::test::UsbEmulationTest {
protected:
    HIDDevice& Add(HIDDevice::Options options) {
        // Devices stay alive in devices_ for the whole test; the comments in the tests tie the
        // order of Add calls to the hidraw numbers.
        devices_.push_back(std::make_unique<HIDDevice>(*testbed_, std::move(options)));
        EXPECT_TRUE(devices_.back()->ok()) << devices_.back()->error();
        return *devices_.back();
    }

    std::vector<Found> Search() {
        std::vector<Found> found;
        XHIDDevices hid;
        const int count = kestrine::SearchHIDDevices(
            hid,
            [&](const ts_UsbDeviceInfo& r) {
                found.push_back({r.type, text(r.version, sizeof(r.version)),
                                 text(r.name, sizeof(r.name)), text(r.model, sizeof(r.model)),
                                 text(r.serial, sizeof(r.serial)), text(r.path, sizeof(r.path))});
            },
            0);
        // The returned count must equal the number of callbacks, so no record is counted without
        // being delivered.
        EXPECT_EQ(count, static_cast<int>(found.size()));
        // Sorting by path makes the checks independent of the order in which devices are
        // enumerated.
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.path < b.path; });
        return found;
    }

    std::vector<std::unique_ptr<HIDDevice>> devices_;
};

TEST_F(HIDSearchTest, ReportsTheMakersDevicesThatAnswer) {
    HIDDevice::Options keyboard;
    HIDDevice::Options panel;
    // The panel differs from the default keyboard only in the options set here; bios_version 0x105
    // appears as "1.05".
    panel.product = 0x0105;
    panel.name = "Control panel";
    panel.model = "CP-9";
    panel.serial = "CP0000000007";
    panel.bios_version = 0x105;
    HIDDevice::Options no_serial;
    no_serial.fault = HIDFault::NoSerial;
    HIDDevice::Options not_json;
    not_json.fault = HIDFault::NotJson;
    HIDDevice::Options read_error;
    read_error.fault = HIDFault::ReadError;
    HIDDevice::Options foreign;
    foreign.vendor = 0x046D;
    foreign.product = 0x0005;
    Add(keyboard);                        // hidraw0
    Add(panel);                           // hidraw1
    HIDDevice& unasked = Add(no_serial);  // hidraw2
    HIDDevice& garbled = Add(not_json);   // hidraw3
    HIDDevice& broken = Add(read_error);  // hidraw4
    HIDDevice& other = Add(foreign);      // hidraw5

    // Of six devices, only the two that return a valid identity are reported. The non-JSON and
    // read-error devices are asked once and dropped, and the serial-less and foreign-vendor
    // devices are never asked.
    const std::vector<Found> found = Search();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].type, USB_DEV_HID);
    EXPECT_EQ(found[0].path, "/dev/hidraw0");
    EXPECT_EQ(found[0].name, "Desk keyboard");
    EXPECT_EQ(found[0].model, "KB-200");
    EXPECT_EQ(found[0].serial, "HID2024000001");
    EXPECT_EQ(found[0].version, "1.2");
    EXPECT_EQ(found[1].path, "/dev/hidraw1");
    EXPECT_EQ(found[1].name, "Control panel");
    EXPECT_EQ(found[1].version, "1.05");

    // Asked: the maker's devices with a serial number; the others are left alone.
    const std::vector<uint8_t> identity = {0x00, 'F',  'D',  'T',  'H',  0x5D, 0x5E,
                                           0x62, 0x02, 0x0C, 0x00, 0x01, 0x00};
    EXPECT_EQ(devices_[0]->requests(), std::vector<std::vector<uint8_t>>{identity});
    EXPECT_TRUE(unasked.requests().empty());
    EXPECT_EQ(garbled.requests().size(), 1u);
    EXPECT_EQ(broken.requests().size(), 1u);
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(HIDSearchTest, NothingToReport) {
    // With no devices the search is empty, and a device whose answer is not JSON adds nothing.
    EXPECT_TRUE(Search().empty());
    HIDDevice::Options silent;
    silent.fault = HIDFault::NotJson;
    Add(silent);
    EXPECT_TRUE(Search().empty());
}

}  // namespace
