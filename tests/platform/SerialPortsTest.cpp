// Serial ports as udev lists them, under a umockdev testbed: only tty devices that hang on a
// parent device count.
#include "Kestrine/platform/SerialPorts.h"

#include <gtest/gtest.h>

#include "UsbSerialAdapter.h"
#include "support/UsbEmulation.h"

using kestrine::devsim::UsbSerialAdapter;
using kestrine::platform::SerialPorts;

namespace {

class SerialPortsTest : public kestrine::test::UsbEmulationTest {};

TEST_F(SerialPortsTest, ListsTtysWithAParentInNameOrder) {
    UsbSerialAdapter first(*testbed_, {"First adapter", "1a86", "7523"});
    UsbSerialAdapter second(*testbed_, {"Second adapter", "0403", "6001"});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_GE(first.device_fd(), 0);
    // A virtual console has no parent device and is no serial port.
    std::string error;
    ASSERT_TRUE(testbed_->Add("P: /devices/virtual/tty/tty0\nE: SUBSYSTEM=tty\nA: dev=4:0\n", &error))
        << error;

    const auto ports = SerialPorts::List();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "ttyUSB0");
    EXPECT_EQ(ports[0].path, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].description, "First adapter");
    EXPECT_EQ(ports[1].name, "ttyUSB1");
    EXPECT_EQ(ports[1].path, "/dev/ttyUSB1");
    EXPECT_EQ(ports[1].description, "Second adapter");
}

TEST_F(SerialPortsTest, NoTtyDevicesGivesAnEmptyList) { EXPECT_TRUE(SerialPorts::List().empty()); }

}  // namespace
