/*
 * Holds the name tables, defaults, text parsers and validation for simulated discovery devices.
 * One small name/value table per enum serves both directions of the mapping for families, answer
 * modes and faults. DefaultDevice fills in per-family identity values, and the MAC and
 * dotted-number helpers convert between text and bytes. CheckDevice enforces the formats and byte
 * limits that each family's fixed answer fields can hold. AnswerDatagrams turns a built answer
 * into the zero, one or two datagrams the device sends, according to its fault and split settings.
 */
#include "DiscoveryDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestrine::devsim {

namespace {

struct Named {
    const char* name;
    int value;
};

// Values are kept as int so that one Named type serves all three enums; parseNamed casts them
// back.
constexpr Named kFamilies[] = {{"rv1109", static_cast<int>(Family::RV1109)},
                               {"zynq", static_cast<int>(Family::Zynq)},
                               {"vuzo268", static_cast<int>(Family::Vuzo268)}};
constexpr Named kModes[] = {{"unicast", static_cast<int>(AnswerMode::Unicast)},
                            {"broadcast", static_cast<int>(AnswerMode::Broadcast)},
                            {"multicast", static_cast<int>(AnswerMode::Multicast)}};
constexpr Named kFaults[] = {{"none", static_cast<int>(Fault::None)},
                             {"garbage", static_cast<int>(Fault::Garbage)},
                             {"truncated", static_cast<int>(Fault::Truncated)},
                             {"silent", static_cast<int>(Fault::Silent)}};

// Returns "?" for a value missing from the table, so printing a name never fails.
template <size_t N>
const char* nameOf(const Named (&table)[N], int value) {
    for (const Named& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return "?";
}

template <size_t N, typename E>
bool parseNamed(const Named (&table)[N], const std::string& text, E* out) {
    for (const Named& entry : table) {
        if (text == entry.name) {
            *out = static_cast<E>(entry.value);
            return true;
        }
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One or two hex digits in either case, such as "1a" or "7"; this is the format of the zynq
// one-byte version fields.
bool isHexByte(const std::string& text) {
    return !text.empty() && text.size() <= 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; });
}

// Accepts decimal text that fits 32 bits read as signed or unsigned: "-1" and "4294967295" pass,
// while "4294967296" and "12x" fail.
bool isInt32Text(const std::string& text) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Either reading of 32 bits is accepted: the answer carries the bits.
    return errno == 0 && *end == '\0' && value >= -2147483648LL && value <= 4294967295LL;
}

bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Limits count bytes, not characters, because the values go into fixed-width answer fields.
bool checkLength(const std::string& field, const std::string& value, size_t most,
                 std::string* error) {
    if (value.size() <= most) return true;
    return fail(error, "\"" + field + "\" is longer than " + std::to_string(most) + " bytes");
}

// optional lets an empty value through; ParseDotted then reads it as all zeros.
bool checkDotted(const std::string& field, const std::string& value, size_t parts, bool optional,
                 std::string* error) {
    std::vector<uint8_t> bytes;
    if (ParseDotted(value, parts, &bytes, optional)) return true;
    return fail(error, "\"" + field + "\" is not " + std::to_string(parts) +
                           " dotted numbers of 0-255: \"" + value + "\"");
}

}  // namespace

const char* FamilyName(Family family) { return nameOf(kFamilies, static_cast<int>(family)); }
bool ParseFamily(const std::string& text, Family* family) {
    return parseNamed(kFamilies, text, family);
}
const char* AnswerModeName(AnswerMode mode) { return nameOf(kModes, static_cast<int>(mode)); }
bool ParseAnswerMode(const std::string& text, AnswerMode* mode) {
    return parseNamed(kModes, text, mode);
}
const char* FaultName(Fault fault) { return nameOf(kFaults, static_cast<int>(fault)); }
bool ParseFault(const std::string& text, Fault* fault) { return parseNamed(kFaults, text, fault); }

// Only identity fields differ by family; address, mask and MAC are not set here and are left to
// the config or the generator.
DiscoveryDevice DefaultDevice(Family family) {
    DiscoveryDevice device;
    device.family = family;
    switch (family) {
        case Family::RV1109:
            device.name = "IPC";
            device.model = "RV-IPC-200";
            device.app_version = "V1.2.0 build 240101";
            device.bsp_version = "MCU V1.0";
            break;
        case Family::Zynq:
            device.name = "Keyboard";
            device.type = "KBD1";
            device.model = "1001";
            device.app_version = "1.0.0.0";
            device.bsp_version = "01";
            break;
        case Family::Vuzo268:
            device.name = "IPC";
            device.only_code = "VZ01";
            device.model = "VZ-IPC-268";
            device.app_version = "2.6.8.0";
            device.build_version = "24.1.1.0";
            device.device_type = 1;
            device.product_type = 268;
            device.private_port = 8000;
            break;
    }
    return device;
}

// Exactly 17 characters. The separator is taken from position 2 and every later one must match it,
// so mixing '-' and ':' is refused.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    if (text.size() != 17) return false;
    const char separator = text[2];
    if (separator != '-' && separator != ':') return false;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator) return false;
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        (*mac)[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Always uppercase, e.g. 02-4B-01-01-00-01 with '-'; the 17 characters plus the terminator fill
// text exactly.
std::string FormatMac(const std::array<uint8_t, 6>& mac, char separator) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X%c%02X%c%02X%c%02X%c%02X%c%02X", mac[0], separator,
                  mac[1], separator, mac[2], separator, mac[3], separator, mac[4], separator,
                  mac[5]);
    return text;
}

bool ParseDotted(const std::string& text, size_t parts, std::vector<uint8_t>* bytes,
                 bool empty_is_zero) {
    bytes->clear();
    if (text.empty()) {
        if (!empty_is_zero) return false;
        bytes->assign(parts, 0);
        return true;
    }
    size_t at = 0;
    for (size_t part = 0; part < parts; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        size_t digits = 0;
        unsigned value = 0;
        // A fourth digit is left unread, and then it fails the separator check or the end-of-text
        // check.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return at == text.size();
}

// Address and mask are required, while gateway and DNS may be empty. RV1109 has no rules beyond
// these addresses.
bool CheckDevice(const DiscoveryDevice& device, std::string* error) {
    if (!checkDotted("address", device.address, 4, false, error)) return false;
    if (!checkDotted("mask", device.mask, 4, false, error)) return false;
    if (!checkDotted("gateway", device.gateway, 4, true, error)) return false;
    if (!checkDotted("dns1", device.dns1, 4, true, error)) return false;
    if (!checkDotted("dns2", device.dns2, 4, true, error)) return false;
    switch (device.family) {
        case Family::RV1109:
            break;
        case Family::Zynq:
            if (!checkLength("serial", device.serial, 10, error) ||
                !checkLength("type", device.type, 4, error) ||
                !checkLength("name", device.name, 32, error) ||
                !checkLength("custom_model", device.custom_model, 32, error) ||
                !checkDotted("app_version", device.app_version, 4, false, error)) {
                return false;
            }
            if (!isInt32Text(device.model)) {
                return fail(error, "\"model\" of a zynq device is a 32-bit number: \"" +
                                       device.model + "\"");
            }
            if (!isHexByte(device.bsp_version) || !isHexByte(device.protocol_version)) {
                return fail(error,
                            "\"bsp_version\" and \"protocol_version\" of a zynq device "
                            "are one byte in hexadecimal (\"1a\")");
            }
            break;
        case Family::Vuzo268:
            // The model's 24th byte is the flags' high byte: keep the model to 23.
            if (!checkLength("name", device.name, 8, error) ||
                !checkLength("only_code", device.only_code, 4, error) ||
                !checkLength("language", device.language, 4, error) ||
                !checkLength("model", device.model, 23, error) ||
                !checkDotted("hardware_version", device.hardware_version, 6, false, error) ||
                !checkDotted("app_version", device.app_version, 4, false, error) ||
                !checkDotted("build_version", device.build_version, 4, false, error)) {
                return false;
            }
            // Only the two sizes 128 and 148 pass; the config's upper bound of 148 alone would
            // allow any smaller value.
            if (device.record_size != 128 && device.record_size != 148) {
                return fail(error, "\"record_size\" is 128 or 148");
            }
            if (device.answer == AnswerMode::Multicast) {
                return fail(error, "vuzo268 devices have no group to answer to by multicast");
            }
            break;
    }
    return true;
}

// The fault is applied first, then the split. Silent sends nothing, and Garbage sends one fixed
// datagram whatever the split. Truncated keeps truncate_to bytes, capped at the answer's length,
// or half the answer when truncate_to is 0. A 148-byte answer with truncate_to 0 and split_at 50
// goes out as 50 and 24 bytes.
std::vector<std::vector<uint8_t>> AnswerDatagrams(const DiscoveryDevice& device,
                                                  const std::vector<uint8_t>& answer) {
    std::vector<uint8_t> bytes = answer;
    switch (device.fault) {
        case Fault::None:
            break;
        case Fault::Silent:
            return {};
        case Fault::Garbage:
            return {GarbageDatagram()};
        case Fault::Truncated:
            bytes.resize(device.truncate_to > 0 ? std::min(device.truncate_to, bytes.size())
                                                : bytes.size() / 2);
            break;
    }
    // When split_at is 0, or at or past the end, one datagram is sent, so no piece is ever empty.
    if (device.split_at == 0 || device.split_at >= bytes.size()) return {bytes};
    const auto cut = bytes.begin() + static_cast<std::ptrdiff_t>(device.split_at);
    return {std::vector<uint8_t>(bytes.begin(), cut), std::vector<uint8_t>(cut, bytes.end())};
}

std::vector<uint8_t> GarbageDatagram() {
    // Starts with a zero byte: empty as text, no family's first byte.
    std::vector<uint8_t> bytes(37);
    // The pattern is fixed, so every call returns the same 37 bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 73);
    return bytes;
}

}  // namespace kestrine::devsim
