/*
 * Enumerates every HID device and keeps the entries HIDIdentity accepts. For each one it opens the
 * device through XHIDDevices, writes the identity request, polls for a reply and closes the device
 * again. Each reply that parses as a JSON identity becomes a record, which is counted and handed
 * to the caller's callback. Pauses scaled by pause_scale space out the reads and the devices.
 */
#include "Kestrine/devices/HIDSearch.h"

#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Kestrine/devices/HIDIdentity.h"
#include "Kestrine/upgrade/XHIDDevices.h"

namespace kestrine {

namespace {

constexpr int kReadAttempts = 20;
constexpr int kPauseMs = 10;
constexpr size_t kAnswerSize = 1024;

void pause(double scale) {
    const double ms = kPauseMs * scale;
    // A scale of 0 or below skips the sleep entirely, so pause_scale 0 runs the search without
    // waits.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// Asks an open device for its identity; fills the record when it answers with one.
bool query(hid_device* device, const char* path, double pause_scale, ts_UsbDeviceInfo* record) {
    const std::vector<uint8_t> request = HIDIdentity::Request();
    // A failed write is only reported; the reads still run, and with no reply the query ends false
    // after the last attempt.
    if (hid_write(device, request.data(), request.size()) < 0) {
        const wchar_t* error = hid_error(device);
        std::printf("Unable to write()\n");
        std::printf("Error: %ls\n", error != nullptr ? error : L"");
    }
    std::vector<uint8_t> answer(kAnswerSize, 0);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const int count = hid_read(device, answer.data(), answer.size());
        if (count < 0) {
            std::printf("Unable to read()\n");
            return false;
        }
        // The first non-empty read decides the result: its count bytes go to FillRecord and no
        // further reads follow, even when they are not a JSON object.
        if (count > 0) {
            return HIDIdentity::FillRecord(answer.data(), static_cast<size_t>(count), path, record);
        }
        pause(pause_scale);
    }
    return false;
}

}  // namespace

int SearchHIDDevices(XHIDDevices& devices,
                     const std::function<void(const ts_UsbDeviceInfo&)>& found,
                     double pause_scale) {
    int reported = 0;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->path == nullptr ||
            !HIDIdentity::IsCandidate(entry->vendor_id, entry->product_id, entry->serial_number)) {
            continue;
        }
        ts_UsbDeviceInfo record;
        std::memset(&record, 0, sizeof(record));
        hid_device* device = devices.SelectDevice(entry->path);
        if (device != nullptr) {
            const bool answered = query(device, entry->path, pause_scale, &record);
            // The device is closed before the callback runs, so nothing is left open while found
            // works with the record.
            devices.CloseDevice();
            if (answered) {
                ++reported;
                if (found) found(record);
            }
        }
        pause(pause_scale);
    }
    // Records hold their own copy of the path, so freeing the list does not affect records already
    // handed out.
    hid_free_enumeration(list);
    return reported;
}

}  // namespace kestrine
