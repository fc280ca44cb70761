#pragma once

#include <functional>

#include "Kestrine/devices/UsbDeviceInfo.h"

class XHIDDevices;

namespace kestrine {

// The HID part of the USB search: lists the HID devices through hidapi, asks each of the
// maker's devices that has a serial number for its identity (one 13-byte report, then up to 20
// non-blocking reads 10 ms apart) and hands one record per device that answered with its JSON
// identity to `found`, on the calling thread. Every device is opened with `devices` and closed
// again before the next. The pauses (10 ms between reads and after each device) are multiplied
// by pause_scale. Returns the number of devices reported. Internal: not installed.
int SearchHIDDevices(XHIDDevices& devices,
                     const std::function<void(const ts_UsbDeviceInfo&)>& found,
                     double pause_scale = 1.0);

}  // namespace kestrine
