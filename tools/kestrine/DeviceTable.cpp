/*
 * Turns search answers from three device families into one row per device and prints the rows as
 * an aligned text table or as a JSON array. Add decodes an answer with its family's parser and
 * keys the row by family plus MAC, or by address when there is no MAC. A repeated answer only
 * records the adapter that heard it. New keys stop at kMaxRows and are counted in refused_.
 * Collect drains a search's waiting answers through Add. Rows are only ever appended, so the
 * positions used by SetDeviceSerial and SetSerialError stay valid, and Text and Json both list
 * rows through sorted().
 */
#include "DeviceTable.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "Kestrine/discovery/XINetworkSearch.h"
#include "Kestrine/discovery/XRV1109ParaParse.h"
#include "Kestrine/discovery/XVuzo268ParaParse.h"
#include "Kestrine/discovery/XZynqParaParse.h"
#include "TerminalText.h"
#include "TextColumns.h"

namespace kestrine::tool {

namespace {

// Fixed-length text fields may carry zero bytes and padding.
std::string clean(const std::string& text) {
    // Building from c_str() cuts at the first zero byte, and then only trailing spaces are
    // stripped: "CAM  \0\0" becomes "CAM".
    std::string out(text.c_str());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "cannot connect: Connection refused" -> "cannot connect": a reason short enough for a cell
// (the JSON carries it whole).
std::string shortReason(const std::string& reason) {
    // rfind from position 0 matches only at the start. Otherwise the text before the first colon
    // is kept, or the whole reason when there is no colon.
    if (reason.rfind("the device closed", 0) == 0) return "hung up";
    if (reason.rfind("no answer within", 0) == 0) return "no answer";
    if (reason.rfind("refused", 0) == 0) return "refused";
    return reason.substr(0, reason.find(':'));
}

// A code is never shown as if it were a serial number; a camera asked in vain shows why.
std::string serialCell(const DeviceRow& row) {
    if (row.serial_source != "only code") return row.serial;
    // An error of "cannot connect: Connection refused" is shown as "- (cannot connect)".
    if (!row.serial_error.empty()) return "- (" + shortReason(row.serial_error) + ")";
    return row.only_code.empty() ? "-" : "code " + row.only_code;
}

// The Zynq answer carries a 9-byte prefix before the device record.
constexpr int kZynqPrefix = 9;

}  // namespace

bool DeviceTable::Add(const std::string& family, const ts_SearchRspMsg& answer) {
    DeviceRow row;
    row.family = family;
    // Keeps a negative or oversized length inside the data buffer; a negative length becomes 0.
    const int len = std::clamp(answer.len, 0, static_cast<int>(sizeof(answer.data)));
    if (family == "rv1109") {
        XRV1109ParaParse parse;
        // The parser is given no length, so the copy supplies the terminating zero the raw buffer
        // may lack.
        const std::string text(answer.data, static_cast<size_t>(len));
        if (!parse.Parse(text.c_str())) return false;
        row.ip = parse.GetIpAddr();
        row.mask = parse.GetNetMaskAddr();
        row.gateway = parse.GetGateway();
        row.mac = parse.GetMacAddr();
        row.model = parse.GetModel();
        row.serial = parse.GetSN();
        row.name = parse.GetType();
        row.versions = "app " + parse.GetAppVersion() + ", bsp " + parse.GetBspVersion();
    } else if (family == "zynq") {
        XZynqParaParse parse;
        // More than 9 bytes are needed. With a length of 100, the parser gets the 91 bytes that
        // start at offset 9.
        if (len <= kZynqPrefix || !parse.Parse(answer.data + kZynqPrefix, len - kZynqPrefix)) {
            return false;
        }
        // A Zynq answer without a MAC is dropped rather than keyed by address.
        if (parse.GetMacAddr().empty()) return false;
        row.ip = parse.GetIpAddr();
        row.mask = parse.GetNetMaskAddr();
        row.gateway = parse.GetGateway();
        row.mac = parse.GetMacAddr();
        row.model = clean(parse.GetModel());
        row.serial = clean(parse.GetSN());
        row.name = clean(parse.GetDeviceName());
        row.versions = "app " + parse.GetAppVersion() + ", bsp " + parse.GetBspVersion() +
                       ", protocol " + parse.GetProtoVersion();
    } else if (family == "vuzo268") {
        XVuzo268ParaParse parse;
        if (!parse.Parse(answer.data, len)) return false;
        row.ip = parse.GetIPAddr();
        row.mask = parse.GetSubnetMask();
        row.gateway = parse.GetGateway();
        row.mac = parse.GetMACAddr();
        row.model = clean(parse.GetProductModel());
        row.only_code = clean(parse.GetOnlyCode());
        // The serial starts out as the code, and serialCell shows it as "code X" until
        // SetDeviceSerial replaces it.
        row.serial = row.only_code;
        row.serial_source = "only code";
        row.http_port = parse.GetHttpPort();
        row.name = clean(parse.GetDeviceName());
        row.versions = "software " + parse.GetSoftWareVersion() + ", hardware " +
                       parse.GetHardwareVersion() + ", build " + parse.GetBuildVersion();
        // Where `set --family vuzo268-cgi --port` and the upgrade find the camera.
        row.ports = "http " + std::to_string(parse.GetHttpPort()) + ", private " +
                    std::to_string(parse.GetPrivateProtocolPort()) + ", rtsp " +
                    std::to_string(parse.GetRtspPort());
    } else {
        return false;
    }
    // strnlen bounds the copy to the field size in case the field has no terminating zero.
    row.sender = std::string(answer.ip, strnlen(answer.ip, sizeof(answer.ip)));
    if (row.ip.empty()) row.ip = row.sender;
    const std::string adapter(answer.local_ip, strnlen(answer.local_ip, sizeof(answer.local_ip)));

    const std::string key = family + "/" + (row.mac.empty() ? row.ip : row.mac);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        // For a repeat, only the adapter set grows; the fields from the first answer stay as they
        // are, and the set drops duplicate adapters.
        if (!adapter.empty()) rows_[found->second].adapters.insert(adapter);
        return true;
    }
    // The limit is checked only for new keys, so repeats are still merged once the table is full.
    if (rows_.size() >= kMaxRows) {
        ++refused_;
        return false;
    }
    if (!adapter.empty()) row.adapters.insert(adapter);
    // The index is taken before push_back, so it is the new row's position.
    index_[key] = rows_.size();
    rows_.push_back(std::move(row));
    return true;
}

size_t DeviceTable::Collect(const std::string& family, XINetworkSearch& search) {
    // The count includes null entries and answers that Add rejected. The vector is emptied
    // afterwards so that no answer is held between calls.
    arrived_.clear();
    search.SearchRsp(arrived_);
    for (const auto& answer : arrived_) {
        if (answer) Add(family, *answer);
    }
    const size_t count = arrived_.size();
    arrived_.clear();
    return count;
}

bool SerialQueryPort(const DeviceRow& row, uint16_t* port, std::string* why) {
    // http_port is 32-bit, and anything above 65535 would not fit the uint16_t port.
    if (row.http_port == 0 || row.http_port > 65535) {
        *why = "its answer names no HTTP port";
        return false;
    }
    // When the answer named no address, ip was set to sender, so this check passes.
    if (row.sender != row.ip) {
        *why = "not asked: its answer came from " + row.sender;
        return false;
    }
    *port = static_cast<uint16_t>(row.http_port);
    return true;
}

void DeviceTable::SetDeviceSerial(size_t row, const std::string& serial) {
    // A row number out of range is ignored.
    if (row >= rows_.size()) return;
    rows_[row].serial = serial;
    rows_[row].serial_source = "device";
    // A successful read clears any earlier error.
    rows_[row].serial_error.clear();
}

void DeviceTable::SetSerialError(size_t row, const std::string& reason) {
    if (row < rows_.size()) rows_[row].serial_error = reason;
}

std::vector<const DeviceRow*> DeviceTable::sorted() const {
    // By address as a number (10.0.0.9 before 10.0.0.10), then family and MAC; rows without a
    // readable address last.
    const auto key = [](const DeviceRow& row) {
        in_addr address{};
        const bool valid = inet_pton(AF_INET, row.ip.c_str(), &address) == 1;
        return std::make_tuple(!valid, valid ? ntohl(address.s_addr) : 0u, row.ip, row.family,
                               row.mac);
    };
    std::vector<const DeviceRow*> order;
    for (const DeviceRow& row : rows_) order.push_back(&row);
    // A stable sort keeps insertion order for keys that are fully equal.
    std::stable_sort(order.begin(), order.end(),
                     [&key](const DeviceRow* a, const DeviceRow* b) { return key(*a) < key(*b); });
    return order;
}

std::string DeviceTable::adapterText(const std::string& address) const {
    const auto found = adapter_names_.find(address);
    // An unnamed adapter is shown as the bare address.
    return found != adapter_names_.end() ? found->second + " " + address : address;
}

std::string DeviceTable::Text() const {
    const std::vector<std::string> headings = {"FAMILY",   "IP",    "MASK",   "GATEWAY",
                                               "MAC",      "MODEL", "SERIAL", "NAME",
                                               "VERSIONS", "PORTS", "ADAPTER"};
    std::vector<std::vector<std::string>> cells;
    for (const DeviceRow* listed : sorted()) {
        const DeviceRow& row = *listed;
        std::string adapters;
        for (const std::string& adapter : row.adapters) {
            adapters += (adapters.empty() ? "" : ",") + adapterText(adapter);
        }
        cells.push_back({row.family, row.ip, row.mask, row.gateway, row.mac, row.model,
                         serialCell(row), row.name, row.versions, row.ports, adapters});
        // Devices name themselves: nothing of theirs may move the cursor or start a line.
        for (std::string& cell : cells.back()) cell = Printable(cell);
    }
    return TextColumns(headings, cells);
}

std::string DeviceTable::Json() const {
    Json::Value devices(Json::arrayValue);
    for (const DeviceRow* listed : sorted()) {
        const DeviceRow& row = *listed;
        Json::Value device;
        device["family"] = row.family;
        device["ip"] = row.ip;
        device["mask"] = row.mask;
        device["gateway"] = row.gateway;
        device["mac"] = row.mac;
        device["model"] = row.model;
        device["serial"] = row.serial;
        device["serial_source"] = row.serial_source;
        // Optional fields appear only when they are set; only_code appears for every vuzo268 row,
        // even when empty.
        if (!row.serial_error.empty()) device["serial_error"] = row.serial_error;
        if (row.family == "vuzo268") device["only_code"] = row.only_code;
        device["name"] = row.name;
        device["versions"] = row.versions;
        if (!row.ports.empty()) device["ports"] = row.ports;
        Json::Value adapters(Json::arrayValue);
        Json::Value names(Json::arrayValue);
        for (const std::string& adapter : row.adapters) {
            adapters.append(adapter);
            const auto found = adapter_names_.find(adapter);
            // An empty string for an unnamed adapter keeps names index-aligned with adapters.
            names.append(found != adapter_names_.end() ? found->second : "");
        }
        device["adapters"] = adapters;
        device["adapter_names"] = names;
        devices.append(device);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, devices) + "\n";
}

}  // namespace kestrine::tool
