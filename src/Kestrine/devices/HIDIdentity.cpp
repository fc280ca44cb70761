/*
 * Decides which hidapi entries are worth asking, supplies the identity request and turns an
 * identity answer into a ts_UsbDeviceInfo, all without touching a device. IsCandidate filters the
 * enumeration, Request gives the bytes to write, and FillRecord parses the reply through
 * HIDReports and formats BiosVersion with VersionText.
 */
#include "Kestrine/devices/HIDIdentity.h"

#include <json/value.h>

#include <cstdio>
#include <cstring>

#include "Kestrine/upgrade/HIDReports.h"

namespace kestrine {

namespace {

constexpr unsigned short kVendor = 0x1703;
constexpr unsigned short kProducts[] = {0x0005, 0x0105};

// A member as text: "" when absent or a container (jsoncpp throws on those).
std::string textMember(const Json::Value& object, const char* key) {
    // find gives nullptr for a missing key instead of adding one, so an absent member reads as "".
    const Json::Value* member = object.find(key, key + std::strlen(key));
    // Numbers and booleans still pass, and asString turns them into text, so a numeric Serial of
    // 1234 is stored as "1234".
    if (member == nullptr || member->isNull() || member->isArray() || member->isObject()) return "";
    return member->asString();
}

}  // namespace

bool HIDIdentity::IsCandidate(unsigned short vendor, unsigned short product,
                              const wchar_t* serial) {
    if (vendor != kVendor) return false;
    bool known = false;
    for (unsigned short p : kProducts) known = known || product == p;
    return known && serial != nullptr && serial[0] != L'\0';
}

std::vector<uint8_t> HIDIdentity::Request() {
    return HIDReports::Request(HIDReports::kIdentityRequest);
}

std::string HIDIdentity::VersionText(int bios_version) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>(bios_version));
    std::string text = digits;
    // "%02x" always yields at least two characters, so position 1 exists; 0, the value used for a
    // missing BiosVersion, gives "00" and then "0.0".
    text.insert(1, ".");
    return text;
}

bool HIDIdentity::FillRecord(const uint8_t* answer, size_t size, const std::string& path,
                             ts_UsbDeviceInfo* record) {
    Json::Value object;
    // Both checks come before any write, so a false return leaves the caller's zeroed record as it
    // was.
    if (record == nullptr || !HIDReports::ReadObject(answer, size, &object)) return false;
    int bios = 0;
    // A version of another kind reads as 0, as jsoncpp's asInt reads an absent one.
    if (!HIDReports::IntMember(object, "BiosVersion", &bios)) bios = 0;
    record->type = USB_DEV_HID;
    SetUsbDeviceText(record->path, path);
    SetUsbDeviceText(record->name, textMember(object, "DeviceName"));
    SetUsbDeviceText(record->model, textMember(object, "ProductModel"));
    SetUsbDeviceText(record->serial, textMember(object, "Serial"));
    SetUsbDeviceText(record->version, VersionText(bios));
    return true;
}

}  // namespace kestrine
