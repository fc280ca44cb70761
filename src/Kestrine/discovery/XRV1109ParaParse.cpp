/*
 * Reads camera properties out of a held JSON document. Parse replaces the document only when the
 * whole text parses. Every string getter goes through contentMember, which looks up
 * root_["Content"][key] and checks each value's kind before reading it, so a missing or odd member
 * yields an empty text rather than an exception. GetMacAddr and GetDHCP post-process the same
 * look-up.
 */
#include "Kestrine/discovery/XRV1109ParaParse.h"

#include <algorithm>
#include <cstring>

#include "Kestrine/runtime/DeviceJson.h"

XRV1109ParaParse::XRV1109ParaParse() = default;
XRV1109ParaParse::XRV1109ParaParse(const XRV1109ParaParse& other) = default;
XRV1109ParaParse& XRV1109ParaParse::operator=(const XRV1109ParaParse& other) = default;
XRV1109ParaParse::~XRV1109ParaParse() = default;

bool XRV1109ParaParse::Parse(const char* text) {
    // A null pointer is refused before strlen could read through it.
    if (text == nullptr) return false;
    // Only a whole document replaces what the getters read.
    return kestrine::ParseDeviceJson(text, text + std::strlen(text), &root_);
}

std::string XRV1109ParaParse::contentMember(const char* key) const {
    // jsoncpp throws on a member look-up in a non-object and on asString of a container; the
    // library throws nothing, so every kind is checked first.
    if (!root_.isObject()) return std::string();
    // find takes a begin and end pointer; sizeof minus one drops the terminator, giving the 7
    // characters of the key.
    static const char kContent[] = "Content";
    const Json::Value* content = root_.find(kContent, kContent + sizeof kContent - 1);
    if (content == nullptr || !content->isObject()) return std::string();
    const Json::Value* member = content->find(key, key + std::strlen(key));
    // A missing member gives nullptr; strings, numbers, booleans and null pass, and a null
    // member's asString is an empty text.
    if (member == nullptr || member->isArray() || member->isObject()) return std::string();
    return member->asString();
}

std::string XRV1109ParaParse::GetType() const { return contentMember("DeviceName"); }
std::string XRV1109ParaParse::GetModel() const { return contentMember("ProductModel"); }
std::string XRV1109ParaParse::GetBspVersion() const { return contentMember("McuVersion"); }
std::string XRV1109ParaParse::GetAppVersion() const { return contentMember("BiosVer"); }
std::string XRV1109ParaParse::GetSN() const { return contentMember("DeviceSerial"); }

std::string XRV1109ParaParse::GetMacAddr() const {
    std::string mac = contentMember("NetMAC");
    // For example "AA:BB:CC:DD:EE:FF" becomes "AA-BB-CC-DD-EE-FF"; an empty text stays empty.
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

std::string XRV1109ParaParse::GetIpAddr() const { return contentMember("NetIP"); }
std::string XRV1109ParaParse::GetNetMaskAddr() const { return contentMember("NetMask"); }
std::string XRV1109ParaParse::GetGateway() const { return contentMember("NetGateWay"); }
std::string XRV1109ParaParse::GetDNS1() const { return contentMember("NetDNS1"); }
std::string XRV1109ParaParse::GetDNS2() const { return contentMember("NetDNS2"); }

int XRV1109ParaParse::GetDHCP() const {
    const std::string ip = contentMember("NetIP");
    return (ip.empty() || ip == "static") ? 0 : 1;
}
