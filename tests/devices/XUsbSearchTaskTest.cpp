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
#include <tuple>
#include <vector>

#include "HIDDevice.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "SerialMcu.h"
#include "UsbSerialAdapter.h"
#include "UvcCamera.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::HIDDevice;
using kestrine::devsim::SerialMcu;
using kestrine::devsim::SerialMcuFault;
using kestrine::devsim::UsbSerialAdapter;
using kestrine::devsim::UvcCamera;
using kestrine::devsim::UvcFault;

namespace {

struct Found {
    int type;
    std::string version, name, model, serial, path;
    bool operator<(const Found& other) const {
        return std::tie(path, serial) < std::tie(other.path, other.serial);
    }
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

    UvcCamera& AddCamera(UvcCamera::Options options) {
        cameras_.push_back(std::make_unique<UvcCamera>(*testbed_, std::move(options)));
        EXPECT_TRUE(cameras_.back()->ok()) << cameras_.back()->error();
        return *cameras_.back();
    }

    // One camera strategy's search alone: what it reported, sorted, and its count.
    std::vector<Found> Search(XUsbSearchTask::XUVCSearch& search, int* count) {
        Collected collected;
        XUsbSearchTask::set_cb(&collect, &collected);
        *count = search.Search();
        std::sort(collected.found.begin(), collected.found.end());
        return collected.found;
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
    std::vector<std::unique_ptr<UvcCamera>> cameras_;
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

// Each camera strategy on its own: which cameras it takes and what it reads from them.
TEST_F(XUsbSearchTaskTest, CameraStrategiesFindTheMakersCameras) {
    UvcCamera::Options first;
    first.serial = "UVC-A";
    first.card = "Front camera";
    AddCamera(first);
    UvcCamera::Options second = first;  // the same kind again
    second.serial = "UVC-B";
    second.card = "Rear camera";
    AddCamera(second);
    UvcCamera::Options other_kind = first;
    other_kind.vendor = 0x3277;
    other_kind.product = 0x0050;
    other_kind.serial = std::string(32, 'L');  // the whole answer: cut to 31
    AddCamera(other_kind);
    UvcCamera::Options stranger = first;
    stranger.vendor = 0x046D;
    stranger.product = 0x0825;
    stranger.serial = "STRANGER";
    AddCamera(stranger);

    int count = 0;
    XUsbSearchTask::XDShowUVCSearch video;
    const std::vector<Found> by_video = Search(video, &count);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(by_video.size(), 3u);
    const struct {
        const char* path;
        const char* name;
        std::string serial;
    } expected[] = {{"/dev/video0", "Front camera", "UVC-A"},
                    {"/dev/video2", "Rear camera", "UVC-B"},
                    {"/dev/video4", "Front camera", std::string(31, 'L')}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(by_video[i].type, USB_DEV_UVC);
        EXPECT_EQ(by_video[i].path, expected[i].path);
        EXPECT_EQ(by_video[i].name, expected[i].name);
        EXPECT_EQ(by_video[i].serial, expected[i].serial);
        EXPECT_EQ(by_video[i].model, first.model);
        EXPECT_EQ(by_video[i].version, first.version);
    }

    XUsbSearchTask::XLibUsbUVCSearch usb;
    const std::vector<Found> by_usb = Search(usb, &count);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(by_usb.size(), 3u);
    // Two cameras of one kind each answer for themselves.
    EXPECT_EQ(by_usb[0].serial, std::string(31, 'L'));
    EXPECT_EQ(by_usb[1].serial, "UVC-A");
    EXPECT_EQ(by_usb[2].serial, "UVC-B");
    for (const Found& found : by_usb) {
        EXPECT_EQ(found.type, USB_DEV_UVC);
        EXPECT_EQ(found.path, "");
        EXPECT_EQ(found.name, "UVC Camera");
        EXPECT_EQ(found.model, first.model);
        EXPECT_EQ(found.version, first.version);
    }
    EXPECT_EQ(usb.GetModel(), "");  // no camera open between searches
    for (const auto& camera : cameras_) {
        for (const auto& query : camera->queries()) EXPECT_EQ(query.request, 0x81);
    }
    EXPECT_TRUE(cameras_[3]->queries().empty());
}

// A camera both strategies see is reported twice, the second time without a path; a camera
// that refuses its controls is still reported, with empty texts.
TEST_F(XUsbSearchTaskTest, PassReportsEachCameraOnceThroughEachWay) {
    UvcCamera::Options camera;
    AddCamera(camera);
    UvcCamera::Options busy = camera;
    busy.fault = UvcFault::Busy;  // the video driver holds the interface libusb would ask
    busy.serial = "BUSY";
    AddCamera(busy);
    UvcCamera::Options no_unit = camera;
    no_unit.fault = UvcFault::NoUnit;
    no_unit.serial = "NO-UNIT";
    AddCamera(no_unit);
    AddHid(HIDDevice::Options{});

    const std::vector<Found> found = Pass();
    // By path, then serial: the libusb records have none.
    const struct {
        int type;
        std::string path, serial, model;
    } expected[] = {
        {USB_DEV_UVC, "", "", ""},  // the busy camera and the one without the unit
        {USB_DEV_UVC, "", "", ""},
        {USB_DEV_UVC, "", camera.serial, camera.model},
        {USB_DEV_HID, "/dev/hidraw0", HIDDevice::Options{}.serial, HIDDevice::Options{}.model},
        {USB_DEV_UVC, "/dev/video0", camera.serial, camera.model},
        {USB_DEV_UVC, "/dev/video2", "BUSY", camera.model},
        {USB_DEV_UVC, "/dev/video4", "", ""},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].type, expected[i].type);
        EXPECT_EQ(found[i].path, expected[i].path);
        EXPECT_EQ(found[i].serial, expected[i].serial);
        EXPECT_EQ(found[i].model, expected[i].model);
    }
}

}  // namespace
