#include "Kestrine/devices/XUsbSearchTask.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/devices/HIDSearch.h"
#include "Kestrine/devices/SerialIdentity.h"
#include "Kestrine/devices/UvcExtensionUnit.h"
#include "Kestrine/devices/XUVCDevices.h"
#include "Kestrine/platform/SerialPorts.h"
#include "Kestrine/platform/VideoDevices.h"
#include "Kestrine/runtime/XLog.h"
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

// The maker's cameras, as vendor and product of their USB device.
bool isMakerCamera(uint16_t vendor, uint16_t product) {
    return (vendor == 0x12D3 && product == 0x4322) || (vendor == 0x3277 && product == 0x0050);
}

// A pause after each camera asked, as the cameras want.
void cameraPause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Whether libusb's default context has been started; touched by one pass at a time.
bool libusb_started = false;

// Camera strategies run after the HID and serial searches, each in its turn. Made once and never
// destroyed: the pool has no orderly stop, so a pass may still be running on a worker while the
// process exits, and must not find them gone.
const std::vector<XUsbSearchTask::XUVCSearch*>& uvcSearches() {
    static const auto* searches = new std::vector<XUsbSearchTask::XUVCSearch*>{
        new XUsbSearchTask::XDShowUVCSearch, new XUsbSearchTask::XLibUsbUVCSearch};
    return *searches;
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

XUsbSearchTask::XDShowUVCSearch::XDShowUVCSearch() : uvc_devices_(new XUVCDevices) {}

XUsbSearchTask::XDShowUVCSearch::~XDShowUVCSearch() {
    uvc_devices_->Close();
    delete uvc_devices_;
    delete error_;
}

int XUsbSearchTask::XDShowUVCSearch::Search() {
    if (error_ == nullptr) error_ = new std::wstring;
    std::vector<kestrine::platform::VideoDevices::Node> nodes;
    if (!kestrine::platform::VideoDevices::List(&nodes)) {
        *error_ = L"Failed: CreateDevEnum";
        return 0;
    }
    if (nodes.empty()) *error_ = L"Failed: CreateClassEnumerator";
    int count = 0;
    for (const auto& node : nodes) {
        if (!isMakerCamera(node.vendor, node.product)) continue;
        if (uvc_devices_->Open(node.path.c_str())) {
            ts_UsbDeviceInfo record;
            std::memset(&record, 0, sizeof record);
            record.type = USB_DEV_UVC;
            SetUsbDeviceText(record.name, node.card);
            SetUsbDeviceText(record.path, node.path);
            SetUsbDeviceText(record.model, GetModel());
            SetUsbDeviceText(record.version, GetVersion());
            SetUsbDeviceText(record.serial, GetSerial());
            Report(record);
            ++count;
        }
        uvc_devices_->Close();
        cameraPause();
    }
    return count;
}

std::string XUsbSearchTask::XDShowUVCSearch::read(uint32_t selector) {
    unsigned char data[kestrine::kUvcIdentitySize] = {};
    uint32_t returned = 0;
    if (!uvc_devices_->UVCExtensionUnitGetProperty(selector, data, sizeof data, &returned)) {
        return std::string();
    }
    return kestrine::UvcIdentityText(data, sizeof data);
}

std::string XUsbSearchTask::XDShowUVCSearch::GetModel() {
    return read(kestrine::kUvcModelSelector);
}

std::string XUsbSearchTask::XDShowUVCSearch::GetVersion() {
    return read(kestrine::kUvcVersionSelector);
}

std::string XUsbSearchTask::XDShowUVCSearch::GetSerial() {
    return read(kestrine::kUvcSerialSelector);
}

XUsbSearchTask::XLibUsbUVCSearch::~XLibUsbUVCSearch() {
    if (libusb_started) libusb_exit(nullptr);
    libusb_started = false;
}

int XUsbSearchTask::XLibUsbUVCSearch::Search() {
    if (!libusb_started) {
        // A machine without usbfs is no error worth a line on the host's standard error.
        libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        if (libusb_init(nullptr) != 0) return 0;
        libusb_started = true;
    }
    libusb_device** list = nullptr;
    const ssize_t listed = libusb_get_device_list(nullptr, &list);
    if (listed <= 0) {
        if (list != nullptr) libusb_free_device_list(list, 1);
        return 0;
    }
    int count = 0;
    for (ssize_t i = 0; i < listed; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) {
            XLOG(XLOG_DEBUG, "libusb get device descriptor failed.");
            continue;
        }
        if (!isMakerCamera(descriptor.idVendor, descriptor.idProduct)) continue;
        // The device listed, not the first one of its vendor and product: two cameras of one
        // kind each answer for themselves.
        if (libusb_open(list[i], &handle_) == 0) {
            ++count;
            ts_UsbDeviceInfo record;
            std::memset(&record, 0, sizeof record);
            record.type = USB_DEV_UVC;
            SetUsbDeviceText(record.name, "UVC Camera");
            SetUsbDeviceText(record.model, GetModel());
            SetUsbDeviceText(record.version, GetVersion());
            SetUsbDeviceText(record.serial, GetSerial());
            Report(record);
            libusb_close(handle_);
        }
        handle_ = nullptr;
        cameraPause();
    }
    libusb_free_device_list(list, 1);
    return count;
}

std::string XUsbSearchTask::XLibUsbUVCSearch::read(uint8_t selector, int* error) {
    *error = 0;
    if (handle_ == nullptr) return std::string();
    unsigned char data[kestrine::kUvcIdentitySize] = {};
    // Class request to an interface, device to host: GET_CUR of the selector on unit 17 of
    // interface 0.
    const int result = libusb_control_transfer(handle_, 0xA1, 0x81,
                                               static_cast<uint16_t>(selector << 8), 0x1100, data,
                                               sizeof data, 1000);
    if (result < 0) {
        *error = result;
        return std::string();
    }
    return kestrine::UvcIdentityText(data, sizeof data);
}

std::string XUsbSearchTask::XLibUsbUVCSearch::GetModel() {
    int error = 0;
    std::string text = read(kestrine::kUvcModelSelector, &error);
    if (error != 0) {
        XLOG(XLOG_ERROR, "libusb get device descriptor failed.");
        std::printf("Failed: %s", libusb_strerror(error));
        std::fflush(stdout);
    }
    return text;
}

std::string XUsbSearchTask::XLibUsbUVCSearch::GetVersion() {
    int error = 0;
    std::string text = read(kestrine::kUvcVersionSelector, &error);
    if (error != 0) XLOG(XLOG_ERROR, "%s", libusb_strerror(error));
    return text;
}

std::string XUsbSearchTask::XLibUsbUVCSearch::GetSerial() {
    int error = 0;
    std::string text = read(kestrine::kUvcSerialSelector, &error);
    if (error != 0) XLOG(XLOG_ERROR, "%s", libusb_strerror(error));
    return text;
}
