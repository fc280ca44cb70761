/*
 * Simulates the RV1109 side of discovery by handing the base simulator two adapters. One accepts a
 * datagram only when it is a strict JSON discovery request with a well-formed request id. The
 * other turns a device description into the JSON answer as bytes.
 */
#include "RV1109Discovery.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

namespace kestrine::devsim {

namespace {

// Accepts exactly 36 characters, with a dash at offsets 8, 13, 18 and 23 and a lowercase hex digit
// everywhere else. Uppercase hex, braces or a missing dash all fail.
bool isRequestId(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The answer port is left untouched, so the base simulator's own choice of reply port stands.
bool checkRequest(const std::vector<uint8_t>& request, uint16_t* /*answer_port*/) {
    return RV1109Discovery::IsRequest(request);
}

std::vector<uint8_t> buildAnswer(const DiscoveryDevice& device) {
    const std::string text = RV1109Discovery::BuildAnswer(device);
    // Copies only the text's characters, with no terminating zero.
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

RV1109Discovery::RV1109Discovery()
    : DiscoverySimulator(Family::RV1109, &checkRequest, &buildAnswer) {}

bool RV1109Discovery::IsRequest(const std::vector<uint8_t>& datagram) {
    // The reader would stop at a zero byte and take the text before it: none belongs in the
    // request.
    if (std::find(datagram.begin(), datagram.end(), 0) != datagram.end()) return false;
    Json::CharReaderBuilder builder;
    // Strict mode makes the reader fail on text after the object, on comments, on single quotes
    // and on duplicate keys. That failure is what keeps "nothing after it" true.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(datagram.data());
    Json::Value root;
    std::string problem;
    if (!reader->parse(begin, begin + datagram.size(), &root, &problem)) return false;
    if (!root.isObject()) return false;
    // On a const value a missing key yields a null value rather than adding a member, so the type
    // checks below reject absent members.
    const Json::Value& command = root["Cmd"];
    const Json::Value& id = root["ReqUUID"];
    return command.isString() && command.asString() == "Discovery" && id.isString() &&
           isRequestId(id.asString());
}

std::string RV1109Discovery::BuildAnswer(const DiscoveryDevice& device) {
    Json::Value content(Json::objectValue);
    content["DeviceName"] = device.name;
    content["ProductModel"] = device.model;
    content["McuVersion"] = device.bsp_version;
    content["BiosVer"] = device.app_version;
    content["DeviceSerial"] = device.serial;
    // Colons, as the cameras write it.
    content["NetMAC"] = FormatMac(device.mac, ':');
    content["NetIP"] = device.address;
    content["NetMask"] = device.mask;
    content["NetGateWay"] = device.gateway;
    content["NetDNS1"] = device.dns1;
    content["NetDNS2"] = device.dns2;
    Json::Value root(Json::objectValue);
    root["Cmd"] = "DiscoveryMatch";
    root["Content"] = content;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer emit the whole object on one line.
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

}  // namespace kestrine::devsim
