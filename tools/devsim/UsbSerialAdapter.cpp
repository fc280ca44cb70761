/*
 * Adds a USB serial adapter to the testbed as a three-level record (USB device, interface, tty),
 * with vendor, product and IDs taken from Options. ttyUSB numbers and USB port numbers come from
 * separate Allocate counters, so the first adapter on an empty testbed is /dev/ttyUSB0 on port 1-1
 * with devnum 2. device_fd() returns the testbed's end of the node, for a simulated MCU to serve.
 */
#include "UsbSerialAdapter.h"

#include <umockdev.h>

namespace kestrine::devsim {

UsbSerialAdapter::UsbSerialAdapter(UsbTestbed& testbed, Options options) : testbed_(testbed) {
    if (!testbed_.ok()) {
        error_ = testbed_.error();
        return;
    }
    // The tty number and the port number are independent; an adapter added after one camera gets
    // ttyUSB0 on port 1-2.
    const int number = testbed_.Allocate("ttyUSB");
    const int usb_number = testbed_.Allocate("usb-port");
    const std::string port = "1-" + std::to_string(usb_number + 1);
    const std::string name = "ttyUSB" + std::to_string(number);
    node_ = "/dev/" + name;
    usb_syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    interface_syspath_ = usb_syspath_ + "/" + port + ":1.0";
    tty_syspath_ = interface_syspath_ + "/" + name + "/tty/" + name;
    const std::string no_sys = "/sys";
    const int devnum = usb_number + 2;

    std::string record;
    record += "P: " + usb_syspath_.substr(no_sys.size()) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\n";
    // A three-digit DEVNUM: 1000 + 2 is "1002", and dropping its first digit leaves "002".
    record += "E: DEVNUM=" + std::to_string(1000 + devnum).substr(1) + "\n";
    record += "A: idVendor=" + options.vendor_id + "\nA: idProduct=" + options.product_id + "\n";
    record += "A: product=" + options.product + "\n";
    record += "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\nA: speed=12\n";
    record += "A: dev=189:" + std::to_string(devnum - 1) + "\n\n";
    record += "P: " + interface_syspath_.substr(no_sys.size()) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    record += "A: bInterfaceNumber=00\nA: bInterfaceClass=ff\n\n";
    record += "P: " + tty_syspath_.substr(no_sys.size()) + "\n";
    record += "N: " + name + "\n";
    record += "E: SUBSYSTEM=tty\nE: DEVNAME=" + node_ + "\n";
    record += "E: ID_VENDOR_ID=" + options.vendor_id + "\nE: ID_MODEL_ID=" + options.product_id +
              "\n";
    record += "A: dev=188:" + std::to_string(number) + "\n";
    std::string failure;
    // A refused record only sets error_, and the destructor then removes nothing.
    if (!testbed_.Add(record, &failure)) error_ = "umockdev refused the serial adapter: " + failure;
}

// Removes devices only when the record was added: the tty goes first, then the interface, then the
// USB device.
UsbSerialAdapter::~UsbSerialAdapter() {
    if (!ok()) return;
    for (const std::string& syspath : {tty_syspath_, interface_syspath_, usb_syspath_})
        testbed_.Remove(syspath);
}

// Returns -1 while the adapter is not up; otherwise it returns what umockdev gives for the node.
int UsbSerialAdapter::device_fd() const {
    if (!ok()) return -1;
    return umockdev_testbed_get_dev_fd(testbed_.get(), node_.c_str());
}

}  // namespace kestrine::devsim
