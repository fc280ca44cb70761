#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrine/devices/UsbDeviceInfo.h"

namespace kestrine {

// The pieces of the HID search that touch no device: which hidapi entries to ask, the identity
// request, and the record made of the answer. Internal: not installed.
class HIDIdentity {
public:
    // Whether a hidapi entry is one of the maker's HID devices that can be asked: vendor 1703
    // with product 0005 or 0105, and a serial-number string (hidraw gives an empty one when the
    // device has none).
    static bool IsCandidate(unsigned short vendor, unsigned short product, const wchar_t* serial);
    // The identity request: 00 "FDTH" 5D 5E 62 02 0C 00 01 00, 13 bytes.
    static std::vector<uint8_t> Request();
    // The version text of a "BiosVersion" value: "%02x" with a '.' after the first character
    // (0x12 gives "1.2", 5 gives "0.5", 0x105 gives "1.05").
    static std::string VersionText(int bios_version);
    // Fills a zeroed record from the bytes of an identity answer (JSON from its first '{',
    // zero padding and all), with the entry's path: "DeviceName", "ProductModel", "Serial",
    // "BiosVersion". False, and the record untouched, when the answer is no JSON object.
    static bool FillRecord(const uint8_t* answer, size_t size, const std::string& path,
                           ts_UsbDeviceInfo* record);
};

}  // namespace kestrine
