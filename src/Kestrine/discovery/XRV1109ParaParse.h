#pragma once

#include <json/value.h>

#include <string>

#include "Kestrine/KestrineApi.h"

// Reads the properties of an RV1109 camera from its discovery answer, a JSON object whose
// "Content" object carries them as strings.
//
// A getter returns an empty text (GetDHCP: 0) when no document is held, when the document or its
// "Content" member is not an object, or when the member is an array or an object. Other scalar
// members (numbers, booleans) are returned as jsoncpp's asString writes them.
class KESTRINE_API XRV1109ParaParse {
public:
    XRV1109ParaParse();
    XRV1109ParaParse(const XRV1109ParaParse& other);
    XRV1109ParaParse& operator=(const XRV1109ParaParse& other);
    ~XRV1109ParaParse();

    // Parses the zero-terminated text, comments allowed. Returns false for a null pointer, a
    // text that is not JSON or one nested deeper than a device answer ever is; the document held
    // before stays as it was.
    bool Parse(const char* text);

    std::string GetType() const;        // "DeviceName"
    std::string GetModel() const;       // "ProductModel"
    std::string GetBspVersion() const;  // "McuVersion"
    std::string GetAppVersion() const;  // "BiosVer"
    std::string GetSN() const;          // "DeviceSerial"
    // "NetMAC" with every ':' replaced by '-'.
    std::string GetMacAddr() const;
    std::string GetIpAddr() const;       // "NetIP"
    std::string GetNetMaskAddr() const;  // "NetMask"
    std::string GetGateway() const;      // "NetGateWay"
    std::string GetDNS1() const;         // "NetDNS1"
    std::string GetDNS2() const;         // "NetDNS2"
    // 0 when "NetIP" is empty, missing or exactly "static", else 1.
    int GetDHCP() const;

private:
    std::string contentMember(const char* key) const;

    Json::Value root_;
};
