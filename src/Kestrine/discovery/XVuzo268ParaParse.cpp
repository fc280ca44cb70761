/*
 * Decodes a Vuzo268 discovery answer held as a byte copy. Parse stores the bytes and checks that
 * they start FD BA. Most getters read a fixed offset through number, text or decimals, and every
 * accessor goes through field for the bounds and first-byte check. Each call reads the copy from
 * the latest successful Parse, so a copy that failed the FD BA check still yields values.
 * GetMACAddr formats its own six bytes, and GetDeviceStateQueue reduces extFuncFlag to a state.
 */
#include "Kestrine/discovery/XVuzo268ParaParse.h"

#include <cstdio>

XVuzo268ParaParse::XVuzo268ParaParse() = default;
XVuzo268ParaParse::XVuzo268ParaParse(const XVuzo268ParaParse& other) = default;
XVuzo268ParaParse& XVuzo268ParaParse::operator=(const XVuzo268ParaParse& other) = default;
XVuzo268ParaParse::~XVuzo268ParaParse() = default;

// assign replaces any earlier copy, so the object reflects only the last accepted call. A len of 1
// is kept but returns false, and every field then lies outside it.
bool XVuzo268ParaParse::Parse(const char* data, int len) {
    if (data == nullptr || len < 1) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    data_.assign(bytes, bytes + len);
    return data_.size() >= 2 && data_[0] == 0xFD && data_[1] == 0xBA;
}

// A zero first byte rejects the whole record, not just this field. For example, a held copy
// starting 00 makes every getter empty even at 128 bytes. A 100-byte copy serves the RTSP port (96
// + 4 = 100) but not the product model (100 + 24 > 100).
const uint8_t* XVuzo268ParaParse::field(size_t offset, size_t size) const {
    if (data_.empty() || data_[0] == 0 || offset + size > data_.size()) return nullptr;
    return data_.data() + offset;
}

// Folds the bytes most significant first. For example, 00 00 1F 90 at bytes 92-95 gives 0x1F90 =
// 8080. Callers pass sizes of 1 to 4.
uint32_t XVuzo268ParaParse::number(size_t offset, size_t size) const {
    const uint8_t* b = field(offset, size);
    if (b == nullptr) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = (value << 8) | b[i];
    return value;
}

// The result is always size characters long and does not stop at a zero byte. For example, an
// 8-byte name "CAM" padded with zeros comes back as 8 characters.
std::string XVuzo268ParaParse::text(size_t offset, size_t size) const {
    const uint8_t* b = field(offset, size);
    return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b), size);
}

std::string XVuzo268ParaParse::decimals(size_t offset, size_t size) const {
    const uint8_t* b = field(offset, size);
    if (b == nullptr) return std::string();
    std::string joined;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) joined += '.';
        joined += std::to_string(b[i]);
    }
    return joined;
}

uint16_t XVuzo268ParaParse::ackIdentify() const { return static_cast<uint16_t>(number(0, 2)); }
uint8_t XVuzo268ParaParse::GetAdditionIdentify() const {
    return static_cast<uint8_t>(number(2, 1));
}
uint8_t XVuzo268ParaParse::GetCrc() const { return static_cast<uint8_t>(number(3, 1)); }
std::string XVuzo268ParaParse::GetOnlyCode() const { return text(4, 4); }
std::string XVuzo268ParaParse::GetDeviceName() const { return text(8, 8); }
uint16_t XVuzo268ParaParse::GetDeviceType() const { return static_cast<uint16_t>(number(16, 2)); }
uint16_t XVuzo268ParaParse::GetReserveType() const { return static_cast<uint16_t>(number(18, 2)); }
uint16_t XVuzo268ParaParse::GetProductType() const { return static_cast<uint16_t>(number(20, 2)); }
std::string XVuzo268ParaParse::GetHardwareVersion() const { return decimals(22, 6); }
std::string XVuzo268ParaParse::GetSoftWareVersion() const { return decimals(28, 4); }
std::string XVuzo268ParaParse::GetBuildVersion() const { return decimals(32, 4); }
std::string XVuzo268ParaParse::GetLanguageVersion() const { return text(36, 4); }
uint8_t XVuzo268ParaParse::GetVideoCommunicaProtocol() const {
    return static_cast<uint8_t>(number(40, 1));
}
uint8_t XVuzo268ParaParse::GetManageCommunicaProtocol() const {
    return static_cast<uint8_t>(number(41, 1));
}
std::string XVuzo268ParaParse::GetMD5Encrypt() const { return text(48, 16); }
std::string XVuzo268ParaParse::GetIPAddr() const { return decimals(64, 4); }
std::string XVuzo268ParaParse::GetSubnetMask() const { return decimals(68, 4); }

// 18 bytes hold six two-digit groups, five dashes and the terminator (12 + 5 + 1), so the output
// is never cut short.
std::string XVuzo268ParaParse::GetMACAddr() const {
    const uint8_t* b = field(72, 6);
    if (b == nullptr) return std::string();
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    return mac;
}

uint32_t XVuzo268ParaParse::GetAdditionLength() const { return number(80, 4); }
std::string XVuzo268ParaParse::GetGateway() const { return decimals(84, 4); }
uint32_t XVuzo268ParaParse::GetPrivateProtocolPort() const { return number(88, 4); }
uint32_t XVuzo268ParaParse::GetHttpPort() const { return number(92, 4); }
uint32_t XVuzo268ParaParse::GetRtspPort() const { return number(96, 4); }
std::string XVuzo268ParaParse::GetProductModel() const { return text(100, 24); }
uint32_t XVuzo268ParaParse::extFuncFlag() const { return number(123, 4); }

// An absent or short record gives NONE. Otherwise byte 126 is masked out and bits 0 to 4 are
// scanned upward. For example, 0x14 has bits 2 and 4 set and yields BIT2, while 0xE0 sets only
// bits 5-7 and yields NONE.
te_Vuzo268State XVuzo268ParaParse::GetDeviceStateQueue() const {
    if (field(123, 4) == nullptr) return VUZO268_STATE_NONE;
    const uint32_t state = extFuncFlag() & 0xFFu;
    for (int bit = 0; bit <= 4; ++bit) {
        if ((state & (1u << bit)) != 0) return static_cast<te_Vuzo268State>(bit);
    }
    return VUZO268_STATE_NONE;
}
