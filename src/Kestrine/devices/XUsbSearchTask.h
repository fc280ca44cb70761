#pragma once

#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/devices/UsbDeviceInfo.h"
#include "Kestrine/runtime/XTask.h"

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
