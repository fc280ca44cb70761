// The whole USB search against simulated devices on a umockdev testbed: HID devices through
// hidapi, MCUs on ttyUSB ports through udev and termios, one record of 304 bytes per device.
#include "Kestrine/devices/XUsbSearchTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HIDDevice.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "SerialMcu.h"
#include "UsbSerialAdapter.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::HIDDevice;
using kestrine::devsim::SerialMcu;
using kestrine::devsim::SerialMcuFault;
using kestrine::devsim::UsbSerialAdapter;

namespace {

struct Found {
    int type;
    std::string version, name, model, serial, path;
    bool operator<(const Found& other) const { return path < other.path; }
};

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// What the callback saw, from whichever worker ran the pass.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Found> found;
    int bad_length = 0;
};

void collect(const char* data, int length, void* user) {
    auto* collected = static_cast<Collected*>(user);
    std::lock_guard<std::mutex> lock(collected->mutex);
    ts_UsbDeviceInfo r;
    if (length != static_cast<int>(sizeof r)) {
        ++collected->bad_length;
        return;
    }
    std::memcpy(&r, data, sizeof r);
    collected->found.push_back({r.type, text(r.version, sizeof r.version),
                                text(r.name, sizeof r.name), text(r.model, sizeof r.model),
                                text(r.serial, sizeof r.serial), text(r.path, sizeof r.path)});
    collected->changed.notify_all();
}

class XUsbSearchTaskTest : public kestrine::test::UsbEmulationTest {
protected:
    void TearDown() override { XUsbSearchTask::set_cb(nullptr, nullptr); }

    // An MCU behind a USB serial adapter; the port is its ttyUSB node.
    void AddMcu(SerialMcu::Options options) {
        adapters_.push_back(
            std::make_unique<UsbSerialAdapter>(*testbed_, UsbSerialAdapter::Options{}));
        ASSERT_TRUE(adapters_.back()->ok()) << adapters_.back()->error();
        mcus_.push_back(std::make_unique<SerialMcu>(options));
        std::string error;
        ASSERT_TRUE(mcus_.back()->StartOn(adapters_.back()->device_fd(), &error)) << error;
    }

    void AddHid(HIDDevice::Options options) {
        hids_.push_back(std::make_unique<HIDDevice>(*testbed_, std::move(options)));
        ASSERT_TRUE(hids_.back()->ok()) << hids_.back()->error();
    }

    std::vector<Found> Pass() {
        Collected collected;
        XUsbSearchTask::set_cb(&collect, &collected);
        EXPECT_TRUE(XUsbSearchTask::Get()->Init());
        EXPECT_EQ(collected.bad_length, 0);
        std::sort(collected.found.begin(), collected.found.end());
        return collected.found;
    }

    std::vector<std::unique_ptr<UsbSerialAdapter>> adapters_;
    std::vector<std::unique_ptr<SerialMcu>> mcus_;
    std::vector<std::unique_ptr<HIDDevice>> hids_;
};

TEST_F(XUsbSearchTaskTest, ReportsHidDevicesAndMcusThatAnswer) {
    HIDDevice::Options hid;
    hid.name = "Desk keyboard";
    hid.model = "KB-200";
    hid.serial = "HID2024000001";
    hid.bios_version = 0x21;
    AddHid(hid);
    HIDDevice::Options unasked = hid;
    unasked.fault = kestrine::devsim::HIDFault::NoSerial;
    AddHid(unasked);

    SerialMcu::Options at9600;
    at9600.app_baud = 9600;
    at9600.version = 1234;
    at9600.serial = 256;
    at9600.name = "KM-MCU";
    at9600.model = "MCU-100";
    AddMcu(at9600);
    SerialMcu::Options at115200 = at9600;
    at115200.app_baud = 115200;  // answers the second attempt only
    at115200.version = 123;
    at115200.serial = 20240001;
    AddMcu(at115200);
    SerialMcu::Options wrong = at9600;
    wrong.fault = SerialMcuFault::WrongMagic;
    AddMcu(wrong);
    SerialMcu::Options silent = at9600;
    silent.fault = SerialMcuFault::Silence;
    AddMcu(silent);

    const std::vector<Found> found = Pass();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].type, USB_DEV_HID);
    EXPECT_EQ(found[0].path, hids_[0]->path());
    EXPECT_EQ(found[0].version, "2.1");
    EXPECT_EQ(found[0].name, "Desk keyboard");
    EXPECT_EQ(found[0].model, "KB-200");
    EXPECT_EQ(found[0].serial, "HID2024000001");
    EXPECT_EQ(found[1].type, USB_DEV_SERIAL);
    EXPECT_EQ(found[1].path, "/dev/ttyUSB0");
    EXPECT_EQ(found[1].version, "12.3.4");
    EXPECT_EQ(found[1].serial, "256");
    EXPECT_EQ(found[1].name, "KM-MCU");
    EXPECT_EQ(found[1].model, "MCU-100");
    EXPECT_EQ(found[2].type, USB_DEV_SERIAL);
    EXPECT_EQ(found[2].path, "/dev/ttyUSB1");
    EXPECT_EQ(found[2].version, "1.2.3");
    EXPECT_EQ(found[2].serial, "20240001");
    // The MCU answering at 115200 only was asked at 9600 first.
    EXPECT_EQ(mcus_[1]->record().identity_requests, 1);
    // Every port gave its exclusive hold back.
    EXPECT_FALSE(mcus_[3]->record().hung_up);
}

TEST_F(XUsbSearchTaskTest, NoCallbackStillSearches) {
    SerialMcu::Options options;
    AddMcu(options);
    XUsbSearchTask::set_cb(nullptr, nullptr);
    EXPECT_TRUE(XUsbSearchTask::Get()->Init());
    EXPECT_GE(mcus_[0]->record().identity_requests, 1);
}

// Passes started together on the pool run one after the other: each reports every device once,
// whole.
TEST_F(XUsbSearchTaskTest, PassesStartedTogetherDoNotMix) {
    AddHid(HIDDevice::Options{});
    AddMcu(SerialMcu::Options{});
    XThreadPool::Get()->Init(2);
    Collected collected;
    XUsbSearchTask::set_cb(&collect, &collected);
    XUsbSearchTask::Get()->StartSearch();
    XUsbSearchTask::Get()->StartSearch();
    std::unique_lock<std::mutex> lock(collected.mutex);
    ASSERT_TRUE(collected.changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return collected.found.size() >= 4; }));
    EXPECT_EQ(collected.bad_length, 0);
    std::sort(collected.found.begin(), collected.found.end());
    ASSERT_EQ(collected.found.size(), 4u);
    // Sorted by path: the HID device's two records, then the MCU's two.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(collected.found[i].type, USB_DEV_HID);
        EXPECT_EQ(collected.found[i].serial, HIDDevice::Options{}.serial);
        EXPECT_EQ(collected.found[i + 2].type, USB_DEV_SERIAL);
        EXPECT_EQ(collected.found[i + 2].serial, std::to_string(SerialMcu::Options{}.serial));
    }
}

}  // namespace
