// The HID identity answer on arbitrary bytes: the record it fills keeps every text terminated
// inside its field, the kind and path as given, and the reserved bytes zero; nothing throws.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kestrine/devices/HIDIdentity.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

template <size_t N>
void RequireTerminated(const char (&field)[N]) {
    Require(std::memchr(field, 0, N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that reading past the answer is caught.
    const std::vector<uint8_t> reply(data, data + size);
    ts_UsbDeviceInfo record;
    std::memset(&record, 0, sizeof(record));
    const bool filled =
        kestrine::HIDIdentity::FillRecord(reply.data(), reply.size(), "/dev/hidraw0", &record);
    if (!filled) {
        const ts_UsbDeviceInfo zero{};
        Require(std::memcmp(&record, &zero, sizeof(record)) == 0);
        return 0;
    }
    Require(record.type == USB_DEV_HID);
    Require(std::strcmp(record.path, "/dev/hidraw0") == 0);
    RequireTerminated(record.version);
    RequireTerminated(record.name);
    RequireTerminated(record.model);
    RequireTerminated(record.serial);
    Require(record.version[1] == '.');
    Require(record.reserved[0] == 0 && record.reserved[1] == 0);
    return 0;
}
