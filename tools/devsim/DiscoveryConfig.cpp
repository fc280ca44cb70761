/*
 * Turns a JSON document, or a request for generated load, into a list of DiscoveryDevice records.
 * ParseDiscoveryConfig reads the top-level keys and passes each device object to readDevice.
 * readDevice starts from the family's defaults and overrides fields through two lookup tables,
 * text members by pointer-to-member and numbers by a bounded setter, and then CheckDevice
 * validates the whole record. GenerateDevices instead builds devices with consecutive addresses,
 * serials, names and MACs inside a subnet. DeviceAddresses lists each distinct address with its
 * prefix length. Every failure returns false and puts a message behind the optional error pointer.
 */
#include "DiscoveryConfig.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <bitset>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

namespace kestrine::devsim {

namespace {

using Device = DiscoveryDevice;

// Binds a JSON key to a string member of DiscoveryDevice so that one loop can copy any of them.
struct TextField {
    const char* key;
    std::string Device::*member;
};

constexpr TextField kTextFields[] = {
    {"address", &Device::address},
    {"mask", &Device::mask},
    {"gateway", &Device::gateway},
    {"dns1", &Device::dns1},
    {"dns2", &Device::dns2},
    {"serial", &Device::serial},
    {"name", &Device::name},
    {"type", &Device::type},
    {"app_version", &Device::app_version},
    {"bsp_version", &Device::bsp_version},
    {"protocol_version", &Device::protocol_version},
    {"custom_model", &Device::custom_model},
    {"only_code", &Device::only_code},
    {"hardware_version", &Device::hardware_version},
    {"build_version", &Device::build_version},
    {"language", &Device::language},
};

// most is the largest value accepted. set narrows the checked number to the member's own type, so
// most must not exceed that type's range.
struct NumberField {
    const char* key;
    uint64_t most;
    std::function<void(Device&, uint64_t)> set;
};

const std::vector<NumberField>& numberFields() {
    static const std::vector<NumberField> fields = {
        {"device_type", 0xFFFF, [](Device& d, uint64_t v) { d.device_type = uint16_t(v); }},
        {"reserve_type", 0xFFFF, [](Device& d, uint64_t v) { d.reserve_type = uint16_t(v); }},
        {"product_type", 0xFFFF, [](Device& d, uint64_t v) { d.product_type = uint16_t(v); }},
        {"video_protocol", 0xFF, [](Device& d, uint64_t v) { d.video_protocol = uint8_t(v); }},
        {"manage_protocol", 0xFF, [](Device& d, uint64_t v) { d.manage_protocol = uint8_t(v); }},
        {"crc", 0xFF, [](Device& d, uint64_t v) { d.crc = uint8_t(v); }},
        {"private_port", 0xFFFFFFFF, [](Device& d, uint64_t v) { d.private_port = uint32_t(v); }},
        {"http_port", 0xFFFFFFFF, [](Device& d, uint64_t v) { d.http_port = uint32_t(v); }},
        {"rtsp_port", 0xFFFFFFFF, [](Device& d, uint64_t v) { d.rtsp_port = uint32_t(v); }},
        {"ext_flags", 0xFFFFFFFF, [](Device& d, uint64_t v) { d.ext_flags = uint32_t(v); }},
        {"record_size", 148, [](Device& d, uint64_t v) { d.record_size = int(v); }},
        {"truncate_to", 65507, [](Device& d, uint64_t v) { d.truncate_to = size_t(v); }},
        {"split_at", 65507, [](Device& d, uint64_t v) { d.split_at = size_t(v); }},
        {"delay_ms", 600000, [](Device& d, uint64_t v) { d.delay_ms = uint32_t(v); }},
    };
    return fields;
}

// Common failure exit: it writes the message only when the caller asked for one and always returns
// false, so callers can return fail(...) directly.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Negative, fractional and non-numeric values fail isUInt64. out is still written when the value
// is above the bound.
bool readNumber(const Json::Value& value, uint64_t most, uint64_t* out) {
    if (!value.isUInt64()) return false;
    *out = value.asUInt64();
    return *out <= most;
}

// Reads 32 hex digits, two per byte in order. sscanf's %x also skips leading space and accepts a
// sign, so the scan at the end refuses any character that is not a hex digit.
bool readMd5(const std::string& text, std::array<uint8_t, 16>* md5) {
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        unsigned byte = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &byte) != 1) return false;
        (*md5)[i] = static_cast<uint8_t>(byte);
    }
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// family is read before the loop because the defaults it selects must be in place before the other
// keys overwrite them. Keys come in whatever order getMemberNames returns.
bool readDevice(const Json::Value& item, Device* device, std::string* error) {
    if (!item.isObject()) return fail(error, "is not an object");
    Family family;
    if (!item["family"].isString() || !ParseFamily(item["family"].asString(), &family)) {
        return fail(error, "\"family\" is one of rv1109, zynq, vuzo268");
    }
    *device = DefaultDevice(family);
    bool has_mac = false;
    // Each key is tried against both tables, then against the special cases; any key matched
    // nowhere fails the whole device.
    for (const std::string& key : item.getMemberNames()) {
        const Json::Value& value = item[key];
        if (key == "family") continue;
        bool known = false;
        for (const TextField& field : kTextFields) {
            if (key != field.key) continue;
            if (!value.isString()) return fail(error, "\"" + key + "\" is a string");
            device->*field.member = value.asString();
            known = true;
        }
        for (const NumberField& field : numberFields()) {
            if (key != field.key) continue;
            uint64_t number = 0;
            if (!readNumber(value, field.most, &number)) {
                return fail(error,
                            "\"" + key + "\" is a number from 0 to " + std::to_string(field.most));
            }
            field.set(*device, number);
            known = true;
        }
        if (known) continue;
        if (key == "model") {
            // Zynq models are numbers; a number is taken as its decimal text.
            if (!value.isString() && !value.isIntegral()) {
                return fail(error, "\"model\" is a string or a number");
            }
            device->model = value.asString();
        } else if (key == "mac") {
            if (!value.isString() || !ParseMac(value.asString(), &device->mac)) {
                return fail(error, "\"mac\" is six hexadecimal pairs joined by - or :");
            }
            has_mac = true;
        } else if (key == "md5") {
            if (!value.isString() || !readMd5(value.asString(), &device->md5)) {
                return fail(error, "\"md5\" is 32 hexadecimal digits");
            }
        } else if (key == "dhcp") {
            if (!value.isBool()) return fail(error, "\"dhcp\" is true or false");
            device->dhcp = value.asBool();
        } else if (key == "answer") {
            if (!value.isString() || !ParseAnswerMode(value.asString(), &device->answer)) {
                return fail(error, "\"answer\" is one of unicast, broadcast, multicast");
            }
        } else if (key == "fault") {
            if (!value.isString() || !ParseFault(value.asString(), &device->fault)) {
                return fail(error, "\"fault\" is one of none, garbage, truncated, silent");
            }
        } else {
            return fail(error, "unknown key \"" + key + "\"");
        }
    }
    // Presence is checked by key because DefaultDevice sets no address or MAC. An empty address
    // string passes here, but CheckDevice then refuses it.
    if (!item.isMember("address")) return fail(error, "\"address\" is missing");
    if (!has_mac) return fail(error, "\"mac\" is missing");
    return CheckDevice(*device, error);
}

bool parseSubnet(const std::string& text, uint32_t* network, int* prefix) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    in_addr address{};
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1) return false;
    const std::string bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *prefix = std::stoi(bits);
    if (*prefix < 8 || *prefix > 30) return false;
    // With prefix 20 the mask is 0xFFFFF000, that is 255.255.240.0.
    const uint32_t mask = ~uint32_t{0} << (32 - *prefix);
    *network = ntohl(address.s_addr) & mask;
    return true;
}

// Takes an address in host byte order and returns it as dotted text.
std::string dotted(uint32_t host_order) {
    in_addr address{htonl(host_order)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// Two-letter prefixes used in generated serials and names.
const char* serialPrefix(Family family) {
    switch (family) {
        case Family::RV1109:
            return "RV";
        case Family::Zynq:
            return "ZQ";
        case Family::Vuzo268:
            return "VZ";
    }
    // Reached only by a value outside the enum.
    return "??";
}

}  // namespace

bool ParseDiscoveryConfig(const std::string& text, DiscoveryConfig* config, std::string* error) {
    Json::CharReaderBuilder builder;
    // Strict mode makes the reader refuse, among other things, comments, duplicate keys and text
    // after the root value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string problem;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &problem)) {
        return fail(error, "not JSON: " + problem);
    }
    if (!root.isObject()) return fail(error, "the document is not an object");
    *config = DiscoveryConfig{};
    for (const std::string& key : root.getMemberNames()) {
        const Json::Value& value = root[key];
        uint64_t number = 0;
        // jitter_ms is bounded at 600000 and seed at the 32-bit maximum; both keep their defaults
        // when absent.
        if (key == "jitter_ms" || key == "seed") {
            if (!readNumber(value, key == "seed" ? 0xFFFFFFFF : 600000, &number)) {
                return fail(error, "\"" + key + "\" is a number in range");
            }
            if (key == "seed") {
                config->seed = static_cast<uint32_t>(number);
            } else {
                config->jitter_ms = static_cast<uint32_t>(number);
            }
        } else if (key == "devices") {
            if (!value.isArray()) return fail(error, "\"devices\" is an array");
            // Devices keep the document's order. The first bad one stops parsing, with its index
            // in the message, e.g. "device 2: "mac" is missing".
            for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
                Device device;
                std::string problem_text;
                if (!readDevice(value[i], &device, &problem_text)) {
                    return fail(error, "device " + std::to_string(i) + ": " + problem_text);
                }
                config->devices.push_back(device);
            }
        } else {
            return fail(error, "unknown key \"" + key + "\"");
        }
    }
    return true;
}

// The whole file is read into memory. Parse errors get the path as a prefix so that the message
// points at the file.
bool LoadDiscoveryConfig(const std::string& path, DiscoveryConfig* config, std::string* error) {
    std::ifstream file(path);
    if (!file) return fail(error, "cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    if (!ParseDiscoveryConfig(text.str(), config, error)) {
        if (error != nullptr) *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool GenerateDevices(const DeviceGeneration& generation, std::vector<DiscoveryDevice>* devices,
                     std::string* error) {
    std::vector<Family> families;
    Family family;
    if (generation.family == "all") {
        families = {Family::RV1109, Family::Zynq, Family::Vuzo268};
    } else if (ParseFamily(generation.family, &family)) {
        families = {family};
    } else {
        return fail(error, "family is one of rv1109, zynq, vuzo268, all");
    }
    uint32_t network = 0;
    int prefix = 0;
    if (!parseSubnet(generation.subnet, &network, &prefix)) {
        return fail(error,
                    "subnet is an IPv4 network with a prefix of 8 to 30: " + generation.subnet);
    }
    const uint32_t broadcast = network | ~(~uint32_t{0} << (32 - prefix));
    const std::string gateway =
        generation.gateway.empty() ? dotted(broadcast - 1) : generation.gateway;
    in_addr gateway_address{};
    if (inet_pton(AF_INET, gateway.c_str(), &gateway_address) != 1) {
        return fail(error, "gateway is not an IPv4 address: " + gateway);
    }
    // The last host is left to the default gateway.
    const uint64_t hosts = uint64_t{broadcast} - network - 1;
    // A count above 99999 would not fit the five-digit numbers in serials and names. Host 0 is the
    // network address itself.
    if (generation.count > 99999 || generation.first_host == 0 ||
        generation.first_host + generation.count > hosts) {
        return fail(error, std::to_string(generation.count) + " devices from host " +
                               std::to_string(generation.first_host) + " do not fit in " +
                               generation.subnet);
    }
    const std::string mask = dotted(~uint32_t{0} << (32 - prefix));
    for (size_t i = 0; i < generation.count; ++i) {
        // With "all", families follow the table's order by index: RV1109, Zynq, Vuzo268, then
        // RV1109 again.
        const Family chosen = families[i % families.size()];
        Device device = DefaultDevice(chosen);
        // Numbers start at 1, so the first RV1109 device gets serial "RV-G-00001" and name
        // "RVG00001".
        const uint32_t number = static_cast<uint32_t>(i + 1);
        device.address = dotted(network + generation.first_host + static_cast<uint32_t>(i));
        device.mask = mask;
        device.gateway = gateway;
        char serial[16];
        std::snprintf(serial, sizeof(serial), "%s-G-%05u", serialPrefix(chosen), number);
        device.serial = serial;
        char name[16];
        std::snprintf(name, sizeof(name), "%sG%05u", serialPrefix(chosen), number);
        device.name = name;  // 8 characters: fits every family
        // 0x02 in the first byte marks a locally administered address. The third byte is the
        // family's value plus one, and the last three bytes carry the number, so the 300th device
        // of family value 0 gets 02-4C-01-00-01-2C.
        device.mac = {0x02,
                      0x4C,
                      static_cast<uint8_t>(static_cast<int>(chosen) + 1),
                      static_cast<uint8_t>(number >> 16),
                      static_cast<uint8_t>(number >> 8),
                      static_cast<uint8_t>(number)};
        device.answer = generation.answer;
        // Delays grow linearly with the index: spread_ms 1000 over 4 devices gives 0, 250, 500 and
        // 750 ms.
        device.delay_ms = static_cast<uint32_t>(uint64_t{generation.spread_ms} * i /
                                                std::max<size_t>(generation.count, 1));
        std::string problem;
        // Generated values can still break a family rule, for example multicast answers for a
        // vuzo268 device, so each device is checked before it is kept.
        if (!CheckDevice(device, &problem)) {
            return fail(error, "generated device " + device.serial + ": " + problem);
        }
        devices->push_back(device);
    }
    return true;
}

std::vector<std::string> DeviceAddresses(const std::vector<DiscoveryDevice>& devices) {
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    for (const DiscoveryDevice& device : devices) {
        in_addr mask{};
        if (inet_pton(AF_INET, device.mask.c_str(), &mask) != 1) continue;
        const std::string text =
            device.address + "/" + std::to_string(std::bitset<32>(ntohl(mask.s_addr)).count());
        if (seen.insert(device.address).second) addresses.push_back(text);
    }
    return addresses;
}

}  // namespace kestrine::devsim
