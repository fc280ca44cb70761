#pragma once

#include "Kestrine/KestrineApi.h"

// hidapi's device handle, as hidapi.h declares it.
struct hid_device_;
typedef struct hid_device_ hid_device;

// Owns hidapi's initialisation and one open HID device. Used by the HID upgrade and the HID
// search. Not safe for use by two threads at once.
class KESTRINE_API XHIDDevices {
public:
    // Initialises hidapi (init_result_ 0 on success).
    XHIDDevices();
    // A copy initialises hidapi for itself and opens nothing: two owners of one handle would
    // close it twice.
    XHIDDevices(const XHIDDevices& other);
    XHIDDevices& operator=(const XHIDDevices& other);
    // As Clear.
    virtual ~XHIDDevices();

    // Opens the device at `path` (as hidapi's enumeration gives it) for non-blocking reads and
    // returns it; null without hidapi or when it does not open ("unable to open device" on
    // standard output). A device opened before is closed first.
    virtual hid_device* SelectDevice(const char* path);
    // Closes the device, then releases hidapi.
    virtual void Clear();

    // Switches the open device's reads to non-blocking (nonblock 1) or blocking (0); false
    // without hidapi or device.
    bool SetNoneBlock(int nonblock);
    // Closes the open device, if any, and keeps hidapi.
    void CloseDevice();
    hid_device* device() const { return device_; }

private:
    hid_device* device_ = nullptr;
    int init_result_ = -1;
};
