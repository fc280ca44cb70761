#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct ts_SearchRspMsg;

namespace kestrine::tool {

// One device as the scan reports it.
struct DeviceRow {
    std::string family;
    std::string ip;
    std::string mask;
    std::string gateway;
    std::string mac;
    std::string model;
    std::string serial;
    std::string name;
    std::string versions;
    std::set<std::string> adapters;  // local adapters that heard it
};

// The devices found so far, one row per device however often and through however many adapters
// it answered.
class DeviceTable {
public:
    // Decodes an answer of a family ("rv1109", "zynq", "vuzo268"); false when it does not decode.
    bool Add(const std::string& family, const ts_SearchRspMsg& answer);

    const std::vector<DeviceRow>& rows() const { return rows_; }
    std::string Text() const;
    std::string Json() const;

private:
    std::vector<DeviceRow> rows_;
    std::map<std::string, size_t> index_;  // family and MAC (or address) -> row
};

}  // namespace kestrine::tool
