#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrine {

// The maker's extension unit, as a UVC camera's descriptors name it (USB byte order).
extern const std::array<uint8_t, 16> kUvcMakerUnitGuid;

// The maker's controls of that unit; every one takes or gives a plain byte block.
constexpr uint8_t kUvcServiceSelector = 6;  // write, 4 zero bytes: switch to storage mode
constexpr uint8_t kUvcVersionSelector = 9;  // read, 32-byte text
constexpr uint8_t kUvcModelSelector = 10;   // read, 32-byte text
constexpr uint8_t kUvcSerialSelector = 11;  // read and write, 32-byte text
constexpr size_t kUvcIdentitySize = 32;

enum class UvcDescriptorWalk {
    Found,
    NoUnit,     // well formed, but no extension unit with the GUID
    Malformed,  // a descriptor lies about its length: nothing past it was read
};

// Walks a USB device's descriptors (the device descriptor and its configurations, as sysfs
// holds them) for the extension units with `guid` in the video control interface numbered
// `interface_number` (any video control interface when negative), and gives the last one's ID.
// Pure.
UvcDescriptorWalk FindUvcExtensionUnit(const uint8_t* data, size_t size,
                                       const std::array<uint8_t, 16>& guid, int interface_number,
                                       uint8_t* unit);

// A text the camera answered: the bytes up to the first zero, at most size - 1 of them, as the
// answer buffer's last byte is kept for the terminating zero. Pure.
std::string UvcIdentityText(const uint8_t* data, size_t size);

}  // namespace kestrine
