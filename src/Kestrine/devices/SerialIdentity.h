#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrine {

// What a serial-port microcontroller says about itself when asked.
struct SerialIdentity {
    std::string version;  // "12.3.4"
    std::string name;
    std::string model;
    std::string serial;  // decimal
};

// The identity request, and how much of the answer is kept.
constexpr uint8_t kSerialIdentityRequest[8] = {0xFF, 0x3C, 0x5B, 0x05, 0x01, 0xFF, 0x3E, 0x5D};
constexpr size_t kSerialIdentityAnswerSize = 255;
// The bytes an identity answer's layout takes (magic, 01, serial number, version, name, model).
constexpr size_t kSerialIdentityLayoutSize = 45;

// Reads an identity answer: FF 3C 5B 05, 01, the serial number (uint32 big-endian), the version
// number (uint32 big-endian), the name (16 bytes) and the model (16 bytes), texts up to their
// first zero byte. An answer shorter than its layout reads as if zero-filled; bytes past
// kSerialIdentityAnswerSize are not looked at. False when the magic or the 01 is missing. Pure.
bool ParseSerialIdentity(const uint8_t* answer, size_t size, SerialIdentity* identity);

// The version number as text: (v / 100) % 256, (v / 10) % 10 and v % 10 joined by '.'.
std::string SerialVersionText(uint32_t version);

// Asks the port at `path` who it is, at 9600 baud and, without an answer, at 115200 baud: opens
// it, sends the request, gathers the answer for 101 polls 1 ms apart (times pause_scale) or until
// the layout's bytes are in, closes it. The bytes of the first attempt that got any, empty when
// neither did.
std::string QuerySerialIdentity(const std::string& path, double pause_scale = 1.0);

}  // namespace kestrine
