/*
 * Walks raw USB descriptor bytes for the maker's UVC extension unit and cuts camera answers down
 * to text. FindUvcExtensionUnit steps from descriptor to descriptor by each one's length byte. It
 * tracks whether the latest interface descriptor is a matching video control interface, and checks
 * the extension units inside such an interface against the GUID.
 */
#include "Kestrine/devices/UvcExtensionUnit.h"

#include <algorithm>
#include <cstring>

namespace kestrine {

const std::array<uint8_t, 16> kUvcMakerUnitGuid = {0x6A, 0xD1, 0x49, 0x2C, 0xB8, 0x32, 0x85, 0x44,
                                                   0x3E, 0xA8, 0x64, 0x3A, 0x15, 0x23, 0x62, 0xF2};

namespace {

constexpr uint8_t kInterface = 0x04;
constexpr uint8_t kClassInterface = 0x24;
constexpr uint8_t kExtensionUnit = 0x06;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControl = 0x01;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode, bNumControls,
// bNrInPins, then the pins, bControlSize, the control bits and iExtension.
constexpr size_t kUnitFixed = 24;

}  // namespace

UvcDescriptorWalk FindUvcExtensionUnit(const uint8_t* data, size_t size,
                                       const std::array<uint8_t, 16>& guid, int interface_number,
                                       uint8_t* unit) {
    bool found = false;
    uint8_t last = 0;
    bool in_control = false;
    size_t at = 0;
    while (at < size) {
        const size_t left = size - at;
        const uint8_t* d = data + at;
        // A length below 2 would stop the walk from advancing, and one past the end would read
        // beyond the data, so both end the walk as Malformed.
        if (left < 2 || d[0] < 2 || d[0] > left) return UvcDescriptorWalk::Malformed;
        const size_t length = d[0];
        if (d[1] == kInterface) {
            if (length < 9) return UvcDescriptorWalk::Malformed;
            // The flag holds for every descriptor until the next interface descriptor, so class
            // descriptors are credited to the interface that precedes them.
            in_control = d[5] == kVideoClass && d[6] == kVideoControl &&
                         (interface_number < 0 || d[2] == interface_number);
        } else if (d[1] == kClassInterface && in_control && length >= 3 && d[2] == kExtensionUnit) {
            if (length < kUnitFixed) return UvcDescriptorWalk::Malformed;
            const size_t pins = d[21];
            if (length < kUnitFixed + pins) return UvcDescriptorWalk::Malformed;
            // With 1 pin and a control size of 2, the unit needs at least 24 + 1 + 2 = 27 bytes.
            const size_t control_size = d[22 + pins];
            if (length < kUnitFixed + pins + control_size) return UvcDescriptorWalk::Malformed;
            if (std::equal(guid.begin(), guid.end(), d + 4)) {
                // A later match overwrites an earlier one, so the last unit wins; *unit is written
                // only when the result is Found.
                last = d[3];
                found = true;
            }
        }
        at += length;
    }
    if (!found) return UvcDescriptorWalk::NoUnit;
    *unit = last;
    return UvcDescriptorWalk::Found;
}

std::string UvcIdentityText(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(data);
    // For a 32-byte answer, at most 31 characters are kept.
    return std::string(text, strnlen(text, size - 1));
}

}  // namespace kestrine
