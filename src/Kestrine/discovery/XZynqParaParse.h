#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"

// Reads the properties of a Zynq device from the fixed-layout record of its discovery answer.
// Offsets count from the first byte handed to Parse; numbers are big-endian; "dotted" is four
// bytes as unsigned decimals joined by '.'.
//
// Every getter returns the empty result (an empty text, GetDHCP: -1) when no record is held,
// when the record's first byte is zero, or when its field does not lie wholly within the record.
class KESTRINE_API XZynqParaParse {
public:
    XZynqParaParse();
    XZynqParaParse(const XZynqParaParse& other);
    XZynqParaParse& operator=(const XZynqParaParse& other);
    ~XZynqParaParse();

    // Keeps a copy of the len bytes. False for a null pointer or len below 1, keeping the
    // record held before.
    bool Parse(const char* data, int len);

    std::string GetProtoVersion() const;  // byte 3, "%02x"
    // Bytes 4-7 as characters followed by one zero character (length 5).
    std::string GetType() const;
    std::string GetModel() const;       // bytes 8-11 as a signed 32-bit number, decimal
    std::string GetBspVersion() const;  // byte 12, "%02x"
    std::string GetAppVersion() const;  // bytes 16-19, dotted
    // Bytes 20-29 as characters followed by one zero character (length 11).
    std::string GetSN() const;
    std::string GetMacAddr() const;      // bytes 30-35, "%02X" joined by '-'
    int GetDHCP() const;                 // byte 36, 0 to 255
    std::string GetIpAddr() const;       // bytes 37-40, dotted
    std::string GetNetMaskAddr() const;  // bytes 41-44, dotted
    std::string GetGateway() const;      // bytes 45-48, dotted
    std::string GetDNS1() const;         // bytes 49-52, dotted
    std::string GetDNS2() const;         // bytes 53-56, dotted
    // Bytes 57-88 as characters (length 32, zeros included); GetType when byte 57 is zero.
    std::string GetDeviceName() const;
    // Bytes 89-120 as characters followed by one zero character (length 33); empty when byte 89
    // is zero.
    std::string GetUserCustomModel() const;

private:
    // The field's first byte when the record is present and holds the whole field, else null.
    const uint8_t* field(size_t offset, size_t size) const;
    std::string dotted(size_t offset) const;

    std::vector<uint8_t> data_;  // empty until Parse first takes bytes
};
