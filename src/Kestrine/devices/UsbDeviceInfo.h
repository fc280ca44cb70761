#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The kind of a USB device found; 1 to 3 are not used.
enum te_UsbDeviceType : int32_t {
    USB_DEV_UVC = 0,
    USB_DEV_HID = 4,
    USB_DEV_SERIAL = 5,
};

// One USB device found, as the search hands it to the host's callback: 304 bytes, integers
// little-endian, every text zero-terminated and cut to fit its field. Zeroed before it is
// filled, so a field the search does not fill reads as an empty text.
struct ts_UsbDeviceInfo {
    int32_t type;      // te_UsbDeviceType
    char version[16];  // firmware version
    char name[42];     // device name
    char model[32];    // product model
    char serial[40];   // serial number
    char path[168];    // what the device is opened with later; empty for cameras found by libusb
    char reserved[2];
};

static_assert(sizeof(ts_UsbDeviceInfo) == 304, "the host reads 304 bytes");
static_assert(offsetof(ts_UsbDeviceInfo, type) == 0, "type");
static_assert(offsetof(ts_UsbDeviceInfo, version) == 4, "version");
static_assert(offsetof(ts_UsbDeviceInfo, name) == 20, "name");
static_assert(offsetof(ts_UsbDeviceInfo, model) == 62, "model");
static_assert(offsetof(ts_UsbDeviceInfo, serial) == 94, "serial");
static_assert(offsetof(ts_UsbDeviceInfo, path) == 134, "path");
static_assert(offsetof(ts_UsbDeviceInfo, reserved) == 302, "reserved");

// Stores `text` in a field of the record, cut to leave room for its terminating zero.
template <size_t N>
inline void SetUsbDeviceText(char (&field)[N], const std::string& text) {
    const size_t count = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), count);
    std::memset(field + count, 0, N - count);
}
