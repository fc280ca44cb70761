#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"

// The device state of a Vuzo268 answer: the lowest set bit among bits 0 to 4 of byte 126.
enum te_Vuzo268State {
    VUZO268_STATE_NONE = -1,  // no bit set, or no answer held
    VUZO268_STATE_BIT0 = 0,
    VUZO268_STATE_BIT1 = 1,
    VUZO268_STATE_BIT2 = 2,
    VUZO268_STATE_BIT3 = 3,
    VUZO268_STATE_BIT4 = 4,
};

// Reads a Vuzo268 camera's discovery answer: a 128-byte record (148 with an addition) that
// starts FD BA. Numbers are big-endian; "text" fields are the fixed-length bytes as they are,
// zeros included; "dotted" is the bytes in decimal joined by '.'.
//
// Every accessor returns the empty result (0, an empty text, VUZO268_STATE_NONE) when no answer
// is held, when its first byte is zero, or when its field does not lie wholly within the copy.
class KESTRINE_API XVuzo268ParaParse {
public:
    XVuzo268ParaParse();
    XVuzo268ParaParse(const XVuzo268ParaParse& other);
    XVuzo268ParaParse& operator=(const XVuzo268ParaParse& other);
    ~XVuzo268ParaParse();

    // Keeps a copy of the len bytes and returns whether it starts FD BA; the copy is kept either
    // way. False for a null pointer or len below 1, changing nothing.
    bool Parse(const char* data, int len);

    uint16_t ackIdentify() const;                 // bytes 0-1, 0xFDBA in an answer
    uint8_t GetAdditionIdentify() const;          // byte 2
    uint8_t GetCrc() const;                       // byte 3, as the device sent it
    std::string GetOnlyCode() const;              // bytes 4-7, text
    std::string GetDeviceName() const;            // bytes 8-15, text
    uint16_t GetDeviceType() const;               // bytes 16-17
    uint16_t GetReserveType() const;              // bytes 18-19
    uint16_t GetProductType() const;              // bytes 20-21
    std::string GetHardwareVersion() const;       // bytes 22-27, dotted
    std::string GetSoftWareVersion() const;       // bytes 28-31, dotted
    std::string GetBuildVersion() const;          // bytes 32-35, dotted
    std::string GetLanguageVersion() const;       // bytes 36-39, text
    uint8_t GetVideoCommunicaProtocol() const;    // byte 40
    uint8_t GetManageCommunicaProtocol() const;   // byte 41
    std::string GetMD5Encrypt() const;            // bytes 48-63, raw
    std::string GetIPAddr() const;                // bytes 64-67, dotted
    std::string GetSubnetMask() const;            // bytes 68-71, dotted
    std::string GetMACAddr() const;               // bytes 72-77, "%02X" joined by '-'
    uint32_t GetAdditionLength() const;           // bytes 80-83
    std::string GetGateway() const;               // bytes 84-87, dotted
    uint32_t GetPrivateProtocolPort() const;      // bytes 88-91
    uint32_t GetHttpPort() const;                 // bytes 92-95
    uint32_t GetRtspPort() const;                 // bytes 96-99
    std::string GetProductModel() const;          // bytes 100-123, text
    te_Vuzo268State GetDeviceStateQueue() const;  // bits 0-4 of byte 126

protected:
    // Bytes 123-126. The product model's last byte is this value's most significant byte and
    // the state bits are its least significant one: the device lays them out overlapping.
    uint32_t extFuncFlag() const;

private:
    const uint8_t* field(size_t offset, size_t size) const;
    uint32_t number(size_t offset, size_t size) const;
    std::string text(size_t offset, size_t size) const;
    std::string decimals(size_t offset, size_t size) const;

    std::vector<uint8_t> data_;  // empty until Parse first takes bytes
};
