// The simulated UVC camera as a program sees it through the kernel's interfaces: the capture
// node's ioctls as uvcvideo answers them, the descriptors in sysfs, and control transfers
// through libusb on the usbfs node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UvcCamera.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::UvcCamera;
using kestrine::devsim::UvcFault;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test adds cameras to the testbed of the USB emulation base fixture. Add reports a camera
// that fails to start through error() but still returns it. The first camera gets /dev/video0 for
// capture and /dev/video1 for metadata.
class UvcCameraTest : public kestrine::test::UsbEmulationTest {
protected:
    // The returned reference stays valid after later Adds, because cameras_ holds unique_ptrs and
    // growing the vector moves only the pointers.
    UvcCamera& Add(UvcCamera::Options options) {
        cameras_.push_back(std::make_unique<UvcCamera>(*testbed_, std::move(options)));
        EXPECT_TRUE(cameras_.back()->ok()) << cameras_.back()->error();
        return *cameras_.back();
    }

    // One UVCIOC_CTRL_QUERY; the errno of a failure, else 0.
    static int Query(int fd, uint8_t unit, uint8_t selector, uint8_t request, Bytes* data) {
        // The driver checks query.size, taken from the buffer's size, against the control's
        // length. The cast to uint16_t wraps buffers above 65535 bytes.
        uvc_xu_control_query query{};
        query.unit = unit;
        query.selector = selector;
        query.query = request;
        query.size = static_cast<uint16_t>(data->size());
        query.data = data->data();
        return ioctl(fd, UVCIOC_CTRL_QUERY, &query) == 0 ? 0 : errno;
    }

    // Owns every camera added, keeping each alive until the fixture ends.
    std::vector<std::unique_ptr<UvcCamera>> cameras_;
};

// Both nodes name the uvcvideo driver and the configured card, but only the capture node reports
// VIDEO_CAPTURE. sysfs gives the same name.
TEST_F(UvcCameraTest, CaptureNodeSaysWhatItIs) {
    UvcCamera::Options options;
    options.card = "Desk camera";
    UvcCamera& camera = Add(options);
    EXPECT_EQ(camera.path(), "/dev/video0");
    EXPECT_EQ(camera.metadata_path(), "/dev/video1");
    for (const auto& node : {camera.path(), camera.metadata_path()}) {
        SCOPED_TRACE(node);
        const int fd = open(node.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        v4l2_capability cap{};
        ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(cap.driver), "uvcvideo");
        EXPECT_STREQ(reinterpret_cast<char*>(cap.card), "Desk camera");
        EXPECT_EQ((cap.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0, node == camera.path());
        close(fd);
    }
    std::ifstream name("/sys/class/video4linux/video0/name");
    std::string line;
    std::getline(name, line);
    EXPECT_EQ(line, "Desk camera");
}

// Unit 4 carries a GUID with its first byte flipped, so it belongs to another maker. The default
// Unit answers at id 17 in the cases below. In these cases selector 10 is the 32-byte model, 11
// the 32-byte serial and 6 a 4-byte write-only command. A missing unit or selector gives ENOENT, a
// wrong buffer size ENOBUFS, a wrong direction EBADRQC, an unknown request EINVAL, and a range
// query on text EPIPE.
TEST_F(UvcCameraTest, ExtensionUnitAnswersAsTheDriverDoes) {
    UvcCamera::Options options;
    options.model = "KC-U100";
    options.serial = std::string(32, 'S');  // fills the whole field, no terminating zero
    UvcCamera::Unit other;
    other.id = 4;
    other.guid[0] ^= 0xFF;
    options.units = {other, UvcCamera::Unit{}};
    UvcCamera& camera = Add(options);
    const int fd = open(camera.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    const struct {
        const char* name;
        uint8_t unit, selector, request;
        size_t size;
        int error;
    } cases[] = {
        {"model", 17, 10, UVC_GET_CUR, 32, 0},
        {"length", 17, 10, UVC_GET_LEN, 2, 0},
        {"info", 17, 11, UVC_GET_INFO, 1, 0},
        {"no such unit", 5, 10, UVC_GET_CUR, 32, ENOENT},
        {"a unit of another maker", 4, 10, UVC_GET_CUR, 32, ENOENT},
        {"no such selector", 17, 12, UVC_GET_CUR, 32, ENOENT},
        {"short buffer", 17, 10, UVC_GET_CUR, 31, ENOBUFS},
        {"long length buffer", 17, 10, UVC_GET_LEN, 4, ENOBUFS},
        {"read of a command", 17, 6, UVC_GET_CUR, 4, EBADRQC},
        {"write of the model", 17, 10, UVC_SET_CUR, 32, EBADRQC},
        {"unknown request", 17, 10, 0x42, 32, EINVAL},
        {"range of a text", 17, 10, UVC_GET_MAX, 32, EPIPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.size, 0);
        EXPECT_EQ(Query(fd, c.unit, c.selector, c.request, &data), c.error);
        if (c.error != 0) continue;
        // GET_LEN answers 32 as two little-endian bytes. GET_INFO answers 3, the UVC bits for get
        // and set support. Only the first min(size, 7) bytes are compared, which covers "KC-U100"
        // and the 2- and 1-byte answers.
        const Bytes expected = c.request == UVC_GET_LEN ? Bytes{32, 0}
                               : c.request == UVC_GET_INFO
                                   ? Bytes{3}
                                   : Bytes{'K', 'C', '-', 'U', '1', '0', '0'};
        EXPECT_EQ(Bytes(data.begin(), data.begin() + std::min<size_t>(data.size(), 7)), expected);
    }
    // A serial filling all 32 bytes comes back whole, with no terminator needed.
    Bytes serial(32, 0);
    ASSERT_EQ(Query(fd, 17, 11, UVC_GET_CUR, &serial), 0);
    EXPECT_EQ(serial, Bytes(32, 'S'));

    // The 10 text bytes are followed by zeros, and serial() stops at the first zero.
    Bytes written(32, 0);
    std::memcpy(written.data(), "NEW0000001", 10);
    EXPECT_EQ(Query(fd, 17, 11, UVC_SET_CUR, &written), 0);
    EXPECT_EQ(camera.serial(), "NEW0000001");
    // The 4-byte command write is counted once, and its data is recorded as the last query.
    Bytes command(4, 0);
    EXPECT_EQ(Query(fd, 17, 6, UVC_SET_CUR, &command), 0);
    EXPECT_EQ(camera.service_commands(), 1u);
    EXPECT_EQ(camera.queries().back().data, Bytes(4, 0));
    close(fd);

    // The metadata node has no controls.
    const int meta = open(camera.metadata_path().c_str(), O_RDWR);
    Bytes data(32, 0);
    EXPECT_EQ(Query(meta, 17, 10, UVC_GET_CUR, &data), ENOTTY);
    close(meta);
}

// uvcvideo clamps integers into range and rounds them to the step; only a menu refuses a value.
TEST_F(UvcCameraTest, VideoControlsAnswerAsTheDriverDoes) {
    // Order matters: "no menu item" expects 1 because the case before it stored 1. The refused
    // value leaves the control unchanged.
    UvcCamera& camera = Add({});
    const int fd = open(camera.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const struct {
        const char* name;
        uint32_t id;
        int32_t value;
        int error;
        int32_t stored;
    } cases[] = {
        {"in range", V4L2_CID_BRIGHTNESS, 12, 0, 12},
        {"above the range", V4L2_CID_BRIGHTNESS, 500, 0, 64},
        {"below the range", V4L2_CID_BRIGHTNESS, -500, 0, -64},
        {"rounded to the step", V4L2_CID_PAN_ABSOLUTE, 5000, 0, 3600},
        {"menu item", V4L2_CID_EXPOSURE_AUTO, 1, 0, 1},
        {"no menu item", V4L2_CID_EXPOSURE_AUTO, 2, ERANGE, 1},
        {"no such control", V4L2_CID_COLORFX, 1, EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v4l2_control control{c.id, c.value};
        EXPECT_EQ(ioctl(fd, VIDIOC_S_CTRL, &control) == 0 ? 0 : errno, c.error);
        // The value is cleared so that G_CTRL must supply it rather than echo the value just sent.
        control.value = 0;
        // A control that does not exist also fails to read.
        if (c.error == EINVAL) {
            EXPECT_EQ(ioctl(fd, VIDIOC_G_CTRL, &control), -1);
            continue;
        }
        ASSERT_EQ(ioctl(fd, VIDIOC_G_CTRL, &control), 0);
        EXPECT_EQ(control.value, c.stored);
    }
    // Walking with NEXT_CTRL visits every control once, in ID order.
    v4l2_queryctrl query{};
    // The NEXT_CTRL flag on id 0 asks for the first control. Each step ORs the flag into the
    // returned id to get the one after it. The count limit ends the loop should the walk never
    // fail.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    size_t count = 0;
    uint32_t last = 0;
    while (ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0 && count < 100) {
        EXPECT_GT(query.id, last);
        last = query.id;
        ++count;
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    // The walk must find exactly the controls DefaultControls lists.
    EXPECT_EQ(count, UvcCamera::DefaultControls().size());
    close(fd);
}

// The stall fault fails even the valid model read with EPIPE.
TEST_F(UvcCameraTest, StallingCameraFailsEveryControl) {
    UvcCamera::Options options;
    options.fault = UvcFault::Stall;
    UvcCamera& camera = Add(options);
    const int fd = open(camera.path().c_str(), O_RDWR);
    Bytes data(32, 0);
    EXPECT_EQ(Query(fd, 17, 10, UVC_GET_CUR, &data), EPIPE);
    close(fd);
}

// The file read whole must equal what Descriptors builds from the same options.
TEST_F(UvcCameraTest, DescriptorsHoldTheUnitsAskedFor) {
    UvcCamera::Options options;
    UvcCamera::Unit second;
    second.id = 20;
    options.units = {UvcCamera::Unit{}, second};
    Add(options);
    std::ifstream file("/sys/bus/usb/devices/1-1/descriptors", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, UvcCamera::Descriptors(options));
    // The file must hold the 18-byte device descriptor plus a 9-byte configuration header for the
    // reads below.
    ASSERT_GT(bytes.size(), 27u);
    // The configuration's total length covers the rest of the file.
    EXPECT_EQ(bytes[18 + 2] | (bytes[18 + 3] << 8), static_cast<int>(bytes.size() - 18));
    size_t units = 0;
    // The walk steps by each descriptor's length byte. It stops on a zero length so it cannot loop
    // forever. 0x24 with subtype 0x06 is a class-specific extension unit, whose GUID begins at its
    // fifth byte.
    for (size_t at = 18; at + 4 < bytes.size() && bytes[at] > 0; at += bytes[at]) {
        if (bytes[at + 1] == 0x24 && bytes[at + 2] == 0x06 &&
            std::equal(kestrine::devsim::kMakerUnitGuid.begin(),
                       kestrine::devsim::kMakerUnitGuid.end(), bytes.begin() + at + 4)) {
            ++units;
        }
    }
    EXPECT_EQ(units, 2u);
}

// libusb finds the camera through udev and sysfs and talks to it on usbfs.
TEST_F(UvcCameraTest, ControlTransfersThroughLibusb) {
    UvcCamera::Options options;
    options.version = "V2.1.7";
    Add(options);
    UvcCamera::Options second = options;
    second.product = 0x0050;
    second.vendor = 0x3277;
    second.version = "V9.9.9";
    Add(second);
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), 0);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    std::vector<std::string> versions;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(list[i], &descriptor), 0);
        libusb_device_handle* handle = nullptr;
        ASSERT_EQ(libusb_open(list[i], &handle), 0);
        unsigned char data[32] = {};
        ASSERT_EQ(libusb_control_transfer(handle, 0xA1, 0x81, 9 << 8, 0x1100, data, 32, 1000), 32);
        versions.push_back(reinterpret_cast<char*>(data));
        // A wrong length or unit is stalled.
        EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0x81, 9 << 8, 0x1100, data, 16, 1000),
                  LIBUSB_ERROR_PIPE);
        EXPECT_EQ(libusb_control_transfer(handle, 0xA1, 0x81, 9 << 8, 0x0400, data, 32, 1000),
                  LIBUSB_ERROR_PIPE);
        unsigned char command[4] = {};
        EXPECT_EQ(libusb_control_transfer(handle, 0x21, 0x01, 6 << 8, 0x1100, command, 4, 1000), 4);
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    // Sorted because the order in which libusb lists the devices is not fixed.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<std::string>{"V2.1.7", "V9.9.9"}));
    // Each camera took one command; the first camera's counter shows it.
    EXPECT_EQ(cameras_[0]->service_commands(), 1u);
    EXPECT_TRUE(cameras_[1]->queries().back().usb);
}

}  // namespace
