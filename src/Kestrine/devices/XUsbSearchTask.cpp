#include "Kestrine/devices/XUsbSearchTask.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Kestrine/devices/HIDSearch.h"
#include "Kestrine/devices/SerialIdentity.h"
#include "Kestrine/platform/SerialPorts.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/upgrade/XHIDDevices.h"
#include "Kestrine/upgrade/XSerialPort.h"

XUsbSearchTask::SearchCallback XUsbSearchTask::msg_rsp_callback_ = nullptr;
void* XUsbSearchTask::cbarg_ = nullptr;

XUsbSearchTask::XUVCSearch::~XUVCSearch() = default;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Lives for the rest of the process once the first pass made it; hid_init runs in it.
XHIDDevices& hidDevices() {
    static XHIDDevices devices;
    return devices;
}

void searchHid() {
    kestrine::SearchHIDDevices(hidDevices(), &XUsbSearchTask::Report);
}

// One attempt at a baud rate: the identity request, then whatever arrives within about 100 ms.
std::vector<uint8_t> askSerial(const std::string& path, int32_t baud) {
    std::vector<uint8_t> answer;
    XSerialPort port;
    if (!port.Open(path.c_str())) return answer;
    const SerialParams params{baud, 1, 4, 1};
    port.SetParams(params);
    const std::vector<uint8_t> request = kestrine::SerialIdentity::Request();
    port.Write(request.data(), request.size());
    uint8_t buffer[255] = {};
    size_t have = 0;
    for (int poll = 0; poll < 101 && have < sizeof buffer; ++poll) {
        sleepMs(1);
        const int got = port.Read(buffer + have, sizeof buffer - have);
        if (got < 0) break;
        have += static_cast<size_t>(got);
    }
    port.Close();
    answer.assign(buffer, buffer + have);
    return answer;
}

void searchSerial() {
    for (const auto& port : kestrine::platform::SerialPorts::List()) {
        std::vector<uint8_t> answer;
        for (const int32_t baud : {9600, 115200}) {
            answer = askSerial(port.path, baud);
            if (!answer.empty()) {
                XLOG(XLOG_INFO, "Search serialport device.");
                break;
            }
        }
        ts_UsbDeviceInfo record;
        std::memset(&record, 0, sizeof record);
        if (kestrine::SerialIdentity::FillRecord(answer.data(), answer.size(), port.path,
                                                 &record)) {
            XUsbSearchTask::Report(record);
        }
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
