/*
 * Tests the simulated HID device as hidapi sees it, through enumeration, opening by path, reading
 * and writing. The fixture creates each device on the emulated USB testbed and keeps it alive in a
 * list until the test ends, so destroying it removes the device from the listing, and hid_exit
 * runs in TearDown. Tests check reported identifiers and serial, the identity answer padded to the
 * report size, and the read-error and unplug faults.
 */
#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HIDDevice.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::HIDDevice;
using kestrine::devsim::HIDFault;
using Bytes = std::vector<uint8_t>;

namespace {

// The simulated device as hidapi sees it: what a real device shows through hidraw.
class HIDDeviceTest : public kestrine::test::UsbEmulationTest {
protected:
    void TearDown() override { hid_exit(); }

    // Devices are owned by the fixture; a failed construction is reported with EXPECT, so the
    // reference is still returned and the test goes on.
    HIDDevice& Add(HIDDevice::Options options) {
        devices_.push_back(std::make_unique<HIDDevice>(*testbed_, std::move(options)));
        EXPECT_TRUE(devices_.back()->ok()) << devices_.back()->error();
        return *devices_.back();
    }

    std::vector<std::unique_ptr<HIDDevice>> devices_;
};

const Bytes kIdentityRequest = {0x00, 'F',  'D',  'T',  'H',  0x5D, 0x5E,
                                0x62, 0x02, 0x0C, 0x00, 0x01, 0x00};

TEST_F(HIDDeviceTest, EnumeratesWithItsIdentifiersAndSerial) {
    HIDDevice::Options second;
    second.product = 0x0105;
    second.fault = HIDFault::NoSerial;
    Add({});
    Add(second);
    struct Seen {
        std::string path;
        unsigned short vendor, product;
        std::wstring serial, product_string;
        unsigned short usage_page;
    };
    std::vector<Seen> seen;
    // Vendor and product 0 list every HID device; a missing serial or product string is recorded
    // as "(null)" so a null pointer shows up distinctly from an empty string.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        seen.push_back({entry->path, entry->vendor_id, entry->product_id,
                        entry->serial_number != nullptr ? entry->serial_number : L"(null)",
                        entry->product_string != nullptr ? entry->product_string : L"(null)",
                        entry->usage_page});
    }
    hid_free_enumeration(list);
    ASSERT_EQ(seen.size(), 2u);
    // Sorting by path makes the checks independent of listing order; the first added device gets
    // hidraw0.
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.path < b.path; });
    EXPECT_EQ(seen[0].path, "/dev/hidraw0");
    EXPECT_EQ(seen[0].vendor, 0x1703);
    EXPECT_EQ(seen[0].product, 0x0005);
    EXPECT_EQ(seen[0].serial, L"HID2024000001");
    EXPECT_EQ(seen[0].product_string, L"Desk keyboard");
    EXPECT_EQ(seen[0].usage_page, 0xFF00);
    EXPECT_EQ(seen[1].path, "/dev/hidraw1");
    EXPECT_EQ(seen[1].product, 0x0105);
    // With NoSerial the serial reads back as an empty string, not null.
    EXPECT_EQ(seen[1].serial, L"");
}

TEST_F(HIDDeviceTest, LeavesTheListingWhenDestroyed) {
    Add({});
    devices_.clear();
    hid_device_info* list = hid_enumerate(0, 0);
    // With no devices left, hid_enumerate returns an empty (null) list, which hid_free_enumeration
    // accepts.
    EXPECT_EQ(list, nullptr);
    hid_free_enumeration(list);
}

TEST_F(HIDDeviceTest, AnswersIdentityPaddedToItsReportSize) {
    HIDDevice& device = Add({});
    hid_device* handle = hid_open_path(device.path().c_str());
    ASSERT_NE(handle, nullptr) << hid_error(nullptr);
    ASSERT_EQ(hid_set_nonblocking(handle, 1), 0);
    // The buffer is prefilled with 0xAA so any byte the read does not write stays 0xAA.
    Bytes buffer(2048, 0xAA);
    // In nonblocking mode a read with nothing queued returns 0 rather than blocking.
    EXPECT_EQ(hid_read(handle, buffer.data(), buffer.size()), 0);  // nothing queued yet
    ASSERT_EQ(hid_write(handle, kIdentityRequest.data(), kIdentityRequest.size()), 13);
    // The answer is one 1024-byte report even though the buffer holds 2048.
    ASSERT_EQ(hid_read(handle, buffer.data(), buffer.size()), 1024);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8),
              (Bytes{'F', 'D', 'T', 'H', 0x45, 0x62, 0x62, 0x02}));
    // The answer's text starts at offset 16 and runs to the first zero byte.
    const std::string text(reinterpret_cast<const char*>(buffer.data()) + 16);
    EXPECT_NE(text.find("\"Serial\" : \"HID2024000001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"BiosVersion\" : 18"), std::string::npos) << text;
    // Byte 1023 is zero padding inside the report; byte 1024 is untouched, so nothing past the
    // report was written.
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_EQ(buffer[1024], 0xAA);
    EXPECT_EQ(device.requests(), std::vector<Bytes>{kIdentityRequest});
    hid_close(handle);
}

// A ReadError device accepts the write but fails the read; an unplugged device fails both calls on
// a handle opened before the unplug.
TEST_F(HIDDeviceTest, ReadErrorAndUnplugFailTheCalls) {
    HIDDevice::Options broken;
    broken.fault = HIDFault::ReadError;
    HIDDevice& failing = Add(broken);
    HIDDevice& unplugged = Add({});
    hid_device* first = hid_open_path(failing.path().c_str());
    hid_device* second = hid_open_path(unplugged.path().c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Bytes buffer(1024);
    EXPECT_EQ(hid_write(first, kIdentityRequest.data(), kIdentityRequest.size()), 13);
    EXPECT_EQ(hid_read(first, buffer.data(), buffer.size()), -1);
    unplugged.Unplug();
    EXPECT_EQ(hid_write(second, kIdentityRequest.data(), kIdentityRequest.size()), -1);
    EXPECT_EQ(hid_read(second, buffer.data(), buffer.size()), -1);
    hid_close(first);
    hid_close(second);
}

}  // namespace
