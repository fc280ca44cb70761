#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine::platform {

// The IPv4 side of the machine's network adapters, as the kernel reports them: addresses from
// getifaddrs, routes from the routing netlink socket.
class NetworkInterfaces {
public:
    struct Adapter {
        unsigned index = 0;                  // interface index
        std::string name;                    // interface name
        std::vector<std::string> addresses;  // IPv4 addresses, dotted, in the kernel's order
    };

    struct Route {
        unsigned index = 0;   // outgoing interface
        uint32_t metric = 0;  // route priority; lower wins
        uint8_t prefix = 0;   // destination prefix length; 0 for a default route
        std::string destination;
        std::string gateway;  // empty when the route has none
    };

    // Adapters with at least one IPv4 address, in interface-index order. False when the list
    // cannot be read.
    static bool Adapters(std::vector<Adapter>& out);

    // IPv4 unicast routes of the main table, in the kernel's order. False when the table cannot
    // be read.
    static bool Routes(std::vector<Route>& out);

    // The name of the interface that holds an IPv4 address; empty when none does.
    static std::string InterfaceOf(const std::string& address);
};

}  // namespace kestrine::platform
