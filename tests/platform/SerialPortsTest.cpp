// Serial ports as udev lists them, under a umockdev testbed: only tty devices that hang on a
// parent device count.
#include "Kestrine/platform/SerialPorts.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using kestrine::platform::SerialPorts;

namespace {

struct TestbedDeleter {
    void operator()(UMockdevTestbed* tb) const { g_object_unref(tb); }
};

class SerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the preload library the real /sys would be read, silently.
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload"))
            << "run under LD_PRELOAD=libumockdev-preload.so.0";
        tb_.reset(umockdev_testbed_new());
        ASSERT_TRUE(umockdev_in_mock_environment());
    }

    // A USB serial adapter: the USB device, its interface, and the tty under it.
    std::string AddUsbAdapter(const char* usb, const char* tty, const char* product) {
        gchar* dev = umockdev_testbed_add_device(tb_.get(), "usb", usb, nullptr, "idVendor",
                                                 "0403", "idProduct", "6001", "product", product,
                                                 nullptr, "DEVTYPE", "usb_device", nullptr);
        std::string usbPath = dev;
        g_free(dev);
        gchar* intf = umockdev_testbed_add_device(tb_.get(), "usb", (std::string(usb) + ":1.0").c_str(),
                                                  usbPath.c_str(), nullptr, "DEVTYPE",
                                                  "usb_interface", nullptr);
        gchar* node = umockdev_testbed_add_device(tb_.get(), "tty", tty, intf, nullptr,
                                                  nullptr);
        std::string ttyPath = node;
        g_free(intf);
        g_free(node);
        return ttyPath;
    }

    std::unique_ptr<UMockdevTestbed, TestbedDeleter> tb_;
};

TEST_F(SerialPortsTest, ListsTtysWithAParentInNameOrder) {
    AddUsbAdapter("2-1", "ttyUSB1", "Second adapter");
    AddUsbAdapter("1-1", "ttyUSB0", "First adapter");
    // A virtual console has no parent device and is no serial port.
    gchar* console = umockdev_testbed_add_device(tb_.get(), "tty", "tty0", nullptr, nullptr,
                                                 nullptr);
    ASSERT_NE(console, nullptr);
    g_free(console);

    auto ports = SerialPorts::List();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "ttyUSB0");
    EXPECT_EQ(ports[0].path, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].description, "First adapter");
    EXPECT_EQ(ports[1].name, "ttyUSB1");
    EXPECT_EQ(ports[1].description, "Second adapter");
}

TEST_F(SerialPortsTest, NoTtyDevicesGivesAnEmptyList) {
    EXPECT_TRUE(SerialPorts::List().empty());
}

}  // namespace
