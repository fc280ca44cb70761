#pragma once

#include <string>

#include "UsbTestbed.h"

namespace kestrine::devsim {

// A USB serial adapter on a testbed: the USB device, its interface and the tty under it, whose
// node /dev/ttyUSBn is a pseudo-terminal. Whatever plays the device on the line (a simulated
// MCU) serves the other end, device_fd(), which stays the testbed's.
class UsbSerialAdapter {
public:
    struct Options {
        std::string product = "USB Serial";
        std::string vendor_id = "1a86";
        std::string product_id = "7523";
    };

    UsbSerialAdapter(UsbTestbed& testbed, Options options);
    ~UsbSerialAdapter();
    UsbSerialAdapter(const UsbSerialAdapter&) = delete;
    UsbSerialAdapter& operator=(const UsbSerialAdapter&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The port the host opens.
    const std::string& path() const { return node_; }
    // The device's end of the line; -1 when the adapter is not up.
    int device_fd() const;

private:
    UsbTestbed& testbed_;
    std::string error_;
    std::string node_;
    std::string usb_syspath_;
    std::string interface_syspath_;
    std::string tty_syspath_;
};

}  // namespace kestrine::devsim
