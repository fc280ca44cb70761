// Serial ports as udev lists them, under a umockdev testbed: only tty devices that hang on a
// parent device count.
#include "Kestrine/platform/SerialPorts.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include "support/UsbEmulation.h"

using kestrine::platform::SerialPorts;

namespace {

class SerialPortsTest : public kestrine::test::UsbEmulationTest {
protected:

    // A USB serial adapter: the USB device, its interface, and the tty under it.
    std::string AddUsbAdapter(const char* usb, const char* tty, const char* product) {
        gchar* dev = umockdev_testbed_add_device(testbed_->get(), "usb", usb, nullptr, "idVendor",
                                                 "0403", "idProduct", "6001", "product", product,
                                                 nullptr, "DEVTYPE", "usb_device", nullptr);
        std::string usbPath = dev;
        g_free(dev);
        gchar* intf = umockdev_testbed_add_device(testbed_->get(), "usb", (std::string(usb) + ":1.0").c_str(),
                                                  usbPath.c_str(), nullptr, "DEVTYPE",
                                                  "usb_interface", nullptr);
        gchar* node = umockdev_testbed_add_device(testbed_->get(), "tty", tty, intf, nullptr,
                                                  nullptr);
        std::string ttyPath = node;
        g_free(intf);
        g_free(node);
        return ttyPath;
    }
};

TEST_F(SerialPortsTest, ListsTtysWithAParentInNameOrder) {
    AddUsbAdapter("2-1", "ttyUSB1", "Second adapter");
    AddUsbAdapter("1-1", "ttyUSB0", "First adapter");
    // A virtual console has no parent device and is no serial port.
    gchar* console = umockdev_testbed_add_device(testbed_->get(), "tty", "tty0", nullptr, nullptr,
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
