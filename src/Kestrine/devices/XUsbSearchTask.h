#pragma once

#include <cstdint>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/UsbDeviceInfo.h"
#include "Kestrine/runtime/XTask.h"

class XUVCDevices;
struct libusb_device_handle;

// Finds the maker's devices on the USB ports and hands each one to the host's callback as a
// ts_UsbDeviceInfo record: HID devices, serial-port MCUs, then UVC cameras through each camera
// strategy. One pass runs on a worker of the pool and calls the callback there, once per device,
// with a record that lives for the call only.
class KESTRINE_API XUsbSearchTask : public XTask {
public:
    // The record, its length (304) and the host's pointer.
    using SearchCallback = void (*)(const char* data, int length, void* user);

    // A way of finding cameras. Search reports each camera it finds and returns their count;
    // the getters read from the camera open at the time, an empty text when they cannot.
    class KESTRINE_API XUVCSearch {
    public:
        virtual ~XUVCSearch();
        virtual int Search() = 0;
        virtual std::string GetModel() = 0;
        virtual std::string GetVersion() = 0;
        virtual std::string GetSerial() = 0;
    };

    // Cameras among the video capture devices: those whose USB device is 12d3:4322 or
    // 3277:0050, asked through the extension unit (selectors 10, 9 and 11). Each record carries
    // the capture node's path and the card name.
    class KESTRINE_API XDShowUVCSearch : public XUVCSearch {
    public:
        XDShowUVCSearch();
        // Closes and frees the camera object.
        ~XDShowUVCSearch() override;
        XDShowUVCSearch(const XDShowUVCSearch&) = delete;
        XDShowUVCSearch& operator=(const XDShowUVCSearch&) = delete;
        int Search() override;
        std::string GetModel() override;
        std::string GetVersion() override;
        std::string GetSerial() override;

    private:
        std::string read(uint32_t selector);

        std::wstring* error_ = nullptr;  // the listing's error text, from the first Search on
        XUVCDevices* uvc_devices_;
    };

    // The same cameras among the USB devices libusb lists, asked by class-specific GET_CUR
    // control transfers to the extension unit (17) of interface 0. Records carry no path.
    class KESTRINE_API XLibUsbUVCSearch : public XUVCSearch {
    public:
        XLibUsbUVCSearch() = default;
        // Ends libusb's default context when a Search started it.
        ~XLibUsbUVCSearch() override;
        XLibUsbUVCSearch(const XLibUsbUVCSearch&) = delete;
        XLibUsbUVCSearch& operator=(const XLibUsbUVCSearch&) = delete;
        int Search() override;
        std::string GetModel() override;
        std::string GetVersion() override;
        std::string GetSerial() override;

    private:
        // The text of a control, or empty with the error code in `error`.
        std::string read(uint8_t selector, int* error);

        libusb_device_handle* handle_ = nullptr;  // the camera asked at the time
    };

    static XUsbSearchTask* Get();
    // Read without a lock by the worker: set them before StartSearch.
    static void set_cb(SearchCallback cb, void* arg);

    XUsbSearchTask(const XUsbSearchTask&) = default;
    XUsbSearchTask(XUsbSearchTask&&) = default;
    XUsbSearchTask& operator=(const XUsbSearchTask&) = default;
    XUsbSearchTask& operator=(XUsbSearchTask&&) = default;
    ~XUsbSearchTask() override = default;

    // Hands a pass to the pool and returns at once.
    void StartSearch();
    // One pass: every kind of search in turn; always true. Passes never overlap: one started
    // while another runs waits for it to end.
    bool Init() override;

    // Hands a record to the host's callback, if there is one.
    static void Report(const ts_UsbDeviceInfo& record);

private:
    XUsbSearchTask() = default;

    static SearchCallback msg_rsp_callback_;
    static void* cbarg_;
};
