/*
 * Decodes a Zynq device's discovery record. Parse copies the bytes, and every getter reaches a
 * fixed offset through field, which enforces presence, a non-zero first byte and bounds. The bytes
 * are then formatted as hex, text, a signed decimal or a dotted quad. Text fields get a trailing
 * zero character from terminatedText, except the device name, which is the raw 32 bytes. Parse
 * accepts any non-empty input without looking at its contents.
 */
#include "Kestrine/discovery/XZynqParaParse.h"

#include <cstdio>

namespace {

// Two lowercase hex digits plus the terminator fill the three bytes; for example, 0x1a gives "1a".
std::string hexByte(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// The bytes followed by one zero character, as the device's fixed-size text fields are read.
std::string terminatedText(const uint8_t* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    text.push_back('\0');
    return text;
}

}  // namespace

XZynqParaParse::XZynqParaParse() = default;
XZynqParaParse::XZynqParaParse(const XZynqParaParse& other) = default;
XZynqParaParse& XZynqParaParse::operator=(const XZynqParaParse& other) = default;
XZynqParaParse::~XZynqParaParse() = default;

// No header check is made: any non-empty input returns true and replaces the held copy.
bool XZynqParaParse::Parse(const char* data, int len) {
    if (data == nullptr || len < 1) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    data_.assign(bytes, bytes + len);
    return true;
}

// For example, a 60-byte record serves every field up to DNS2 (53 + 4 = 57) but not the device
// name (57 + 32 = 89 > 60).
const uint8_t* XZynqParaParse::field(size_t offset, size_t size) const {
    if (data_.empty() || data_[0] == 0 || offset + size > data_.size()) return nullptr;
    return data_.data() + offset;
}

std::string XZynqParaParse::dotted(size_t offset) const {
    const uint8_t* b = field(offset, 4);
    if (b == nullptr) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

std::string XZynqParaParse::GetProtoVersion() const {
    const uint8_t* b = field(3, 1);
    return b == nullptr ? std::string() : hexByte(b[0]);
}

std::string XZynqParaParse::GetType() const {
    const uint8_t* b = field(4, 4);
    return b == nullptr ? std::string() : terminatedText(b, 4);
}

// Assembles the big-endian value, then reads it as signed. For example, FF FF FF FE gives "-2" and
// 00 00 01 00 gives "256".
std::string XZynqParaParse::GetModel() const {
    const uint8_t* b = field(8, 4);
    if (b == nullptr) return std::string();
    const uint32_t value = (static_cast<uint32_t>(b[0]) << 24) |
                           (static_cast<uint32_t>(b[1]) << 16) |
                           (static_cast<uint32_t>(b[2]) << 8) | b[3];
    return std::to_string(static_cast<int32_t>(value));
}

std::string XZynqParaParse::GetBspVersion() const {
    const uint8_t* b = field(12, 1);
    return b == nullptr ? std::string() : hexByte(b[0]);
}

std::string XZynqParaParse::GetAppVersion() const { return dotted(16); }

std::string XZynqParaParse::GetSN() const {
    const uint8_t* b = field(20, 10);
    return b == nullptr ? std::string() : terminatedText(b, 10);
}

std::string XZynqParaParse::GetMacAddr() const {
    const uint8_t* b = field(30, 6);
    if (b == nullptr) return std::string();
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return text;
}

// -1 marks absence, because every byte value from 0 to 255 is a possible result.
int XZynqParaParse::GetDHCP() const {
    const uint8_t* b = field(36, 1);
    return b == nullptr ? -1 : b[0];
}

std::string XZynqParaParse::GetIpAddr() const { return dotted(37); }
std::string XZynqParaParse::GetNetMaskAddr() const { return dotted(41); }
std::string XZynqParaParse::GetGateway() const { return dotted(45); }
std::string XZynqParaParse::GetDNS1() const { return dotted(49); }
std::string XZynqParaParse::GetDNS2() const { return dotted(53); }

// The fallback needs a record of at least 89 bytes, so GetType is never empty here. The fallback
// carries GetType's appended zero (length 5), while a real name is 32 bytes with nothing appended.
std::string XZynqParaParse::GetDeviceName() const {
    const uint8_t* b = field(57, 32);
    if (b == nullptr) return std::string();
    if (b[0] == 0) return GetType();
    return std::string(reinterpret_cast<const char*>(b), 32);
}

// A short record and a blank name both give empty; there is no fallback here.
std::string XZynqParaParse::GetUserCustomModel() const {
    const uint8_t* b = field(89, 32);
    if (b == nullptr || b[0] == 0) return std::string();
    return terminatedText(b, 32);
}
