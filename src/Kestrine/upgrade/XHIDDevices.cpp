/*
 * Wraps hidapi's global initialisation and one device handle. init_result_ records whether
 * hid_init succeeded, and SelectDevice and SetNoneBlock check it first. Clear is the only call
 * that releases hidapi.
 */
#include "Kestrine/upgrade/XHIDDevices.h"

#include <hidapi.h>

#include <cstdio>

XHIDDevices::XHIDDevices() : init_result_(hid_init()) {}

XHIDDevices::XHIDDevices(const XHIDDevices& /*other*/) : init_result_(hid_init()) {}

XHIDDevices& XHIDDevices::operator=(const XHIDDevices& other) {
    // Nothing is taken from `other`: assignment only closes this object's device and keeps its own
    // hidapi initialisation.
    if (this != &other) CloseDevice();
    return *this;
}

XHIDDevices::~XHIDDevices() {
    // Not the virtual Clear: a derived part is gone by now.
    XHIDDevices::Clear();
}

hid_device* XHIDDevices::SelectDevice(const char* path) {
    if (init_result_ < 0 || path == nullptr) return nullptr;
    CloseDevice();
    device_ = hid_open_path(path);
    if (device_ == nullptr) {
        std::printf("unable to open device\n");
        return nullptr;
    }
    hid_set_nonblocking(device_, 1);
    return device_;
}

void XHIDDevices::Clear() {
    CloseDevice();
    if (init_result_ == 0) {
        hid_exit();
        // Marking hidapi released means a second Clear, such as the destructor's after an explicit
        // one, does not call hid_exit again.
        init_result_ = -1;
    }
}

bool XHIDDevices::SetNoneBlock(int nonblock) {
    if (init_result_ < 0 || device_ == nullptr) return false;
    return hid_set_nonblocking(device_, nonblock) == 0;
}

void XHIDDevices::CloseDevice() {
    if (device_ != nullptr) {
        hid_close(device_);
        device_ = nullptr;
    }
}
