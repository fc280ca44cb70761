#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct ts_SearchRspMsg;
class XINetworkSearch;

namespace kestrine::tool {

// One device as the scan reports it.
struct DeviceRow {
    std::string family;
    std::string ip;
    std::string mask;
    std::string gateway;
    std::string mac;
    std::string model;
    std::string serial;  // vuzo268: the only code of the answer until the camera tells its own
    // Where `serial` came from: "answer" (the search answer), "only code" (a Vuzo268 answer
    // carries no serial number: its 4-byte code stands there) or "device" (read from the camera).
    std::string serial_source = "answer";
    std::string serial_error;  // why the camera did not tell its serial number, when asked
    std::string only_code;     // vuzo268
    uint32_t http_port = 0;    // vuzo268: where its CGI interface listens
    std::string sender;        // the address the answer came from
    std::string name;
    std::string versions;
    std::string ports;               // the service ports the answer names ("" when none)
    std::set<std::string> adapters;  // local adapters that heard it
};

// Where a Vuzo268 row's camera is asked for its serial number (at the row's address); false, with
// the reason, when it is not to be asked: its answer names no HTTP port, or an address other than
// the one it came from (the login goes only where the answer came from, not to any host an
// answer names).
bool SerialQueryPort(const DeviceRow& row, uint16_t* port, std::string* why);

// The devices found so far, one row per device however often and through however many adapters
// it answered.
class DeviceTable {
public:
    // Most devices one table lists: made-up answers, each with a MAC of its own, would otherwise
    // grow it for as long as the scan runs.
    static constexpr size_t kMaxRows = 10000;

    // Decodes an answer of a family ("rv1109", "zynq", "vuzo268"); false when it does not decode
    // or names a new device once the table is full.
    bool Add(const std::string& family, const ts_SearchRspMsg& answer);
    // Takes the answers waiting on a family's search into the table and keeps none of them, so
    // that a flood of answers costs nothing beyond the devices it names. Returns how many came.
    size_t Collect(const std::string& family, XINetworkSearch& search);
    // New devices left out because the table was full.
    size_t refused() const { return refused_; }

    // The interface name of each adapter address, shown beside the address ("adp1 10.77.1.1").
    void set_adapter_names(std::map<std::string, std::string> names) {
        adapter_names_ = std::move(names);
    }

    const std::vector<DeviceRow>& rows() const { return rows_; }
    // The serial number a device told when asked (row by its place in rows()), or why it did not.
    void SetDeviceSerial(size_t row, const std::string& serial);
    void SetSerialError(size_t row, const std::string& reason);

    std::string Text() const;
    std::string Json() const;

private:
    // The rows in the order they are listed: by address.
    std::vector<const DeviceRow*> sorted() const;

    // An adapter as listed: its interface name, when known, and its address.
    std::string adapterText(const std::string& address) const;

    std::vector<DeviceRow> rows_;
    std::map<std::string, std::string> adapter_names_;
    std::map<std::string, size_t> index_;  // family and MAC (or address) -> row
    size_t refused_ = 0;
    std::vector<std::shared_ptr<ts_SearchRspMsg>> arrived_;  // empty between calls to Collect
};

}  // namespace kestrine::tool
