#include "Kestrine/devices/XUsbSearchTask.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrine/devices/HIDSearch.h"
#include "Kestrine/devices/SerialIdentity.h"
#include "Kestrine/platform/SerialPorts.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XHIDDevices.h"

XUsbSearchTask::SearchCallback XUsbSearchTask::msg_rsp_callback_ = nullptr;
void* XUsbSearchTask::cbarg_ = nullptr;

XUsbSearchTask::XUVCSearch::~XUVCSearch() = default;

namespace {

// Lives for the rest of the process once the first pass made it; hid_init runs in it.
XHIDDevices& hidDevices() {
    static XHIDDevices devices;
    return devices;
}

void searchHid() {
    kestrine::SearchHIDDevices(hidDevices(), &XUsbSearchTask::Report);
}

void searchSerial() {
    for (const auto& port : kestrine::platform::SerialPorts::List()) {
        const std::string answer = kestrine::QuerySerialIdentity(port.path);
        kestrine::SerialIdentity identity;
        if (answer.empty() ||
            !kestrine::ParseSerialIdentity(reinterpret_cast<const uint8_t*>(answer.data()),
                                           answer.size(), &identity)) {
            continue;
        }
        ts_UsbDeviceInfo record;
        std::memset(&record, 0, sizeof record);
        record.type = USB_DEV_SERIAL;
        SetUsbDeviceText(record.version, identity.version);
        SetUsbDeviceText(record.name, identity.name);
        SetUsbDeviceText(record.model, identity.model);
        SetUsbDeviceText(record.serial, identity.serial);
        SetUsbDeviceText(record.path, port.path);
        XUsbSearchTask::Report(record);
    }
}

// Camera strategies run after the HID and serial searches, each in its turn.
std::vector<XUsbSearchTask::XUVCSearch*>& uvcSearches() {
    static std::vector<XUsbSearchTask::XUVCSearch*> searches;
    return searches;
}

}  // namespace

XUsbSearchTask* XUsbSearchTask::Get() {
    static XUsbSearchTask task;
    return &task;
}

void XUsbSearchTask::set_cb(SearchCallback cb, void* arg) {
    msg_rsp_callback_ = cb;
    cbarg_ = arg;
}

void XUsbSearchTask::StartSearch() { XThreadPool::Get()->Dispatch(this); }

void XUsbSearchTask::Report(const ts_UsbDeviceInfo& record) {
    if (msg_rsp_callback_ == nullptr) return;
    msg_rsp_callback_(reinterpret_cast<const char*>(&record), static_cast<int>(sizeof record),
                      cbarg_);
}

bool XUsbSearchTask::Init() {
    // Two passes would share the HID object and the camera strategies, and ask the same ports
    // at once: the second waits for the first.
    static std::mutex pass;
    std::lock_guard<std::mutex> lock(pass);
    searchHid();
    searchSerial();
    for (XUVCSearch* search : uvcSearches()) search->Search();
    return true;
}
