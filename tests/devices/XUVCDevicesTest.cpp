// XUVCDevices against simulated cameras on a umockdev testbed: the capture devices through
// udev, the extension unit through the USB descriptors in sysfs and UVCIOC_CTRL_QUERY.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/devices/XUVCDevices.h"
#include "UvcCamera.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::UvcCamera;
using kestrine::devsim::UvcFault;
using Bytes = std::vector<uint8_t>;

namespace {

// The base fixture provides testbed_. Closing devices_ in TearDown releases whatever node a test
// opened.
class XUVCDevicesTest : public kestrine::test::UsbEmulationTest {
protected:
    void TearDown() override { devices_.Close(); }

    // Cameras stay alive in cameras_ so their nodes remain on the testbed. Each camera adds a
    // capture node and a metadata node, so the first camera has video0 and video1, the next video2
    // and video3.
    UvcCamera& Add(UvcCamera::Options options = {}) {
        cameras_.push_back(std::make_unique<UvcCamera>(*testbed_, std::move(options)));
        EXPECT_TRUE(cameras_.back()->ok()) << cameras_.back()->error();
        return *cameras_.back();
    }

    // Reads a 32-byte control; the text, or "(failed)" and what was printed.
    std::string Read(uint32_t selector, std::string* printed = nullptr) {
        unsigned char data[32] = {};
        uint32_t returned = 0;
        ::testing::internal::CaptureStdout();
        const bool ok = devices_.UVCExtensionUnitGetProperty(selector, data, 32, &returned);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        if (!ok) return "(failed)";
        EXPECT_EQ(returned, 32u);
        return std::string(reinterpret_cast<char*>(data),
                           strnlen(reinterpret_cast<char*>(data), 32));
    }

    std::vector<std::unique_ptr<UvcCamera>> cameras_;
    XUVCDevices devices_;
};

// The first camera keeps the default card name and the second gets its own, so the map shows which
// name belongs to which node.
TEST_F(XUVCDevicesTest, ListsCaptureNodesByCardName) {
    UvcCamera::Options second;
    second.card = "Second camera";
    Add();
    Add(second);
    std::wstring error;
    std::map<std::wstring, std::wstring> devices;
    ListVideoDevices(&error, &devices);
    EXPECT_EQ(error, L"");
    // The metadata nodes video1 and video3 are no capture devices.
    const std::map<std::wstring, std::wstring> expected = {{L"/dev/video0", L"Kestrine UVC Camera"},
                                                           {L"/dev/video2", L"Second camera"}};
    EXPECT_EQ(devices, expected);
}

TEST_F(XUVCDevicesTest, WithoutCamerasTheListingSaysSo) {
    std::wstring error;
    std::map<std::wstring, std::wstring> devices;
    ListVideoDevices(&error, &devices);
    // With no cameras, the listing fails with this message and the filter look-up returns
    // XUVC_S_FALSE without setting filter.
    EXPECT_EQ(error, L"Failed: CreateClassEnumerator");
    EXPECT_TRUE(devices.empty());
    std::unique_ptr<XVideoFilter> filter;
    EXPECT_EQ(FindVideoFilterByPath(&error, L"/dev/video0", &filter), XUVC_S_FALSE);
    EXPECT_FALSE(filter);
}

// Only the exact capture node opens. Case, a trailing space, the metadata node and a missing node
// all fail.
TEST_F(XUVCDevicesTest, OpensOnlyTheExactPath) {
    Add();
    const struct {
        const char* path;
        bool opens;
    } cases[] = {
        {"/dev/video0", true},   {"", false},
        {"/DEV/VIDEO0", false},  {"/dev/video1", false},  // the metadata node
        {"/dev/video0 ", false}, {"/dev/video9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(devices_.Open(c.path), c.opens);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // An empty path is refused before any look-up.
        const bool looked_up = *c.path != '\0';
        // Every failed look-up prints the same failure line; successful opens and empty paths
        // print nothing.
        EXPECT_EQ(printed, c.opens || !looked_up ? "" : "Create filter failed 80004005\n");
    }
    // A null path is refused.
    EXPECT_FALSE(devices_.Open(nullptr));
}

// Opening one camera looks at its node alone: the others are not opened to be compared, which
// made a search of many cameras open every node once per camera.
TEST_F(XUVCDevicesTest, OpensNoOtherCamerasNode) {
    // The three cameras get capture nodes video0, video2 and video4.
    for (const char* model : {"first", "second", "third"}) {
        UvcCamera::Options options;
        options.model = model;
        Add(options);
    }
    ASSERT_TRUE(devices_.Open("/dev/video2"));
    EXPECT_EQ(Read(10), "second");
    // capability_queries counts queries made on that camera's node, so zero means the node was
    // never opened to be compared.
    EXPECT_EQ(cameras_[0]->capability_queries(), 0u);
    EXPECT_EQ(cameras_[2]->capability_queries(), 0u);
    ASSERT_TRUE(devices_.Open("/dev/video4"));
    EXPECT_EQ(Read(10), "third");
    EXPECT_EQ(cameras_[0]->capability_queries(), 0u);
}

// In these tests selector 10 reads the model, 9 the version and 11 the serial number.
TEST_F(XUVCDevicesTest, ReadsTheIdentityAndWritesTheSerialNumber) {
    UvcCamera::Options options;
    options.model = "KC-U100";
    options.version = "V2.1.7";
    options.serial = std::string(32, '7');
    UvcCamera& camera = Add(options);
    ASSERT_TRUE(devices_.Open(camera.path().c_str()));
    EXPECT_EQ(Read(10), "KC-U100");
    EXPECT_EQ(Read(9), "V2.1.7");
    EXPECT_EQ(Read(11), std::string(32, '7'));  // the buffer holds all 32

    ASSERT_TRUE(devices_.SetSerialNumber("SN12345678"));
    EXPECT_EQ(camera.serial(), "SN12345678");
    // The serial number is written as the whole 32-byte control, padded with zeros.
    Bytes expected(32, 0);
    std::memcpy(expected.data(), "SN12345678", 10);
    EXPECT_EQ(camera.queries().back().data, expected);
    EXPECT_EQ(camera.queries().back().selector, 11);

    // A serial number longer than the control is cut to it.
    ASSERT_TRUE(devices_.SetSerialNumber(std::string(40, 'X').c_str()));
    // Forty characters are cut to 32, leaving no terminating zero in the control.
    EXPECT_EQ(camera.queries().back().data, Bytes(32, 'X'));

    // A 4-byte put to selector 6 reaches the camera as one service command.
    unsigned char command[4] = {};
    uint32_t returned = 0;
    EXPECT_TRUE(devices_.UVCExtensionUnitPutProperty(6, command, 4, &returned));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(camera.service_commands(), 1u);
    // The driver refuses a size other than the control's.
    EXPECT_FALSE(devices_.UVCExtensionUnitGetProperty(10, command, 4, &returned));
}

// Units 4 and 20 keep the default GUID, and unit 30 differs in one bit of its last byte. Queries
// go to 20: the last unit with the maker's GUID in descriptor order, not the first one (4) or the
// highest id (30).
TEST_F(XUVCDevicesTest, AddressesTheLastUnitOfTheMaker) {
    UvcCamera::Options options;
    UvcCamera::Unit first;
    first.id = 4;
    UvcCamera::Unit other;
    other.id = 30;
    other.guid[15] ^= 1;
    UvcCamera::Unit later;
    later.id = 20;
    options.units = {first, later, other};
    UvcCamera& camera = Add(options);
    ASSERT_TRUE(devices_.Open(camera.path().c_str()));
    EXPECT_EQ(Read(10), "KC-U100");
    ASSERT_FALSE(camera.queries().empty());
    EXPECT_EQ(camera.queries().back().unit, 20);
}

// Before any Open, a read fails and prints the null-object message.
TEST_F(XUVCDevicesTest, FailuresSayWhy) {
    UvcCamera::Options no_unit;
    no_unit.fault = UvcFault::NoUnit;
    UvcCamera& plain = Add(no_unit);
    UvcCamera::Options stalling;
    stalling.fault = UvcFault::Stall;
    UvcCamera& stall = Add(stalling);

    std::string printed;
    EXPECT_EQ(Read(10, &printed), "(failed)");
    EXPECT_EQ(printed, "pUnkOuter is null.\n");

    // Without the maker's unit, unit 0 is asked, which no camera has.
    ASSERT_TRUE(devices_.Open(plain.path().c_str()));
    EXPECT_EQ(Read(10, &printed), "(failed)");
    EXPECT_EQ(printed, "");
    // No query reached the camera at all, because unit 0 fails before the device is asked.
    EXPECT_TRUE(plain.queries().empty());

    ASSERT_TRUE(devices_.Open(stall.path().c_str()));
    EXPECT_EQ(Read(9), "(failed)");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(devices_.SetSerialNumber("SN1"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "set sequence number failed.\n");

    // A second Close does nothing more. Reads afterwards fail, and InitializeCom still returns
    // true.
    devices_.Close();
    devices_.Close();
    EXPECT_EQ(Read(9), "(failed)");
    EXPECT_TRUE(XUVCDevices::InitializeCom());
}

}  // namespace
