#pragma once

#include <string>
#include <vector>

namespace kestrine::tool::camera {

// One discovery answer as the ONVIF client library words it,
// "<address> xaddrs=<urls> endpoint=<address> scopes=<scopes>", taken apart; the scopes of a
// name, a hardware and a location percent-decoded (control characters blanked).
struct DiscoveredCamera {
    bool parsed = false;  // false: the line had another shape and only `text` holds it
    std::string text;
    std::string address;
    std::vector<std::string> xaddrs;
    std::string endpoint;
    std::vector<std::string> scopes;
    std::string name;
    std::string hardware;
    std::string location;
};

DiscoveredCamera ParseDiscovery(const std::string& line);

}  // namespace kestrine::tool::camera
