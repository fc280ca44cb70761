/*
 * Reads the kernel's routing table and adapter list to find which IPv4 addresses sit behind a
 * default route. The table is built on the heap by GetIpForwardTable and must be released with
 * FreeIpForwardTable; each caller frees it before it reads the adapters.
 */
#include "Kestrine/runtime/NetCardInfo.h"

#include <algorithm>

#include "Kestrine/platform/NetworkInterfaces.h"

using kestrine::platform::NetworkInterfaces;

struct NetCardInfo::ForwardTable {
    std::vector<NetworkInterfaces::Route> rows;
};

// The order argument is ignored.
NetCardInfo::ForwardTable* NetCardInfo::GetIpForwardTable(int /*order*/) {
    // The kernel dumps routes in a stable order already; nothing to sort.
    auto* table = new ForwardTable();
    if (!NetworkInterfaces::Routes(table->rows)) {
        delete table;
        return nullptr;
    }
    return table;
}

void NetCardInfo::FreeIpForwardTable(ForwardTable* table) { delete table; }

int NetCardInfo::GetPhyNetCardIp(std::vector<std::string>& ips) {
    ForwardTable* table = GetIpForwardTable(1);
    if (table == nullptr) return -1;
    std::vector<unsigned> with_gateway;
    for (const auto& route : table->rows) {
        // A default route has prefix 0. It counts only when its gateway text is non-empty and does
        // not begin with '0', which leaves out 0.0.0.0.
        if (route.prefix == 0 && !route.gateway.empty() && route.gateway[0] != '0') {
            with_gateway.push_back(route.index);
        }
    }
    FreeIpForwardTable(table);

    std::vector<NetworkInterfaces::Adapter> adapters;
    if (!NetworkInterfaces::Adapters(adapters)) return -1;
    // Walks the adapters in their own order, so addresses come out in interface order, not route
    // order.
    for (const auto& adapter : adapters) {
        if (std::find(with_gateway.begin(), with_gateway.end(), adapter.index) ==
            with_gateway.end()) {
            continue;
        }
        ips.insert(ips.end(), adapter.addresses.begin(), adapter.addresses.end());
    }
    return 0;
}

int NetCardInfo::GetCurrentUsingIp(std::string& ip) {
    ForwardTable* table = GetIpForwardTable(1);
    if (table == nullptr) return -1;
    // An empty table gives -1, unlike a table that merely has no default route, which gives 0.
    if (table->rows.empty()) {
        FreeIpForwardTable(table);
        return -1;
    }
    unsigned index = 0;
    uint32_t best = 0;
    for (const auto& route : table->rows) {
        if (route.prefix != 0) continue;
        // index 0 means none chosen yet. The strict < keeps the earlier route on a tie: metric 100
        // on interface 2 followed by 50 on interface 3 picks 3.
        if (index == 0 || route.metric < best) {
            index = route.index;
            best = route.metric;
        }
    }
    FreeIpForwardTable(table);
    if (index == 0) return 0;

    std::vector<NetworkInterfaces::Adapter> adapters;
    // Adapters that cannot be read give 0 here, not -1.
    if (!NetworkInterfaces::Adapters(adapters)) return 0;
    for (const auto& adapter : adapters) {
        if (adapter.index == index && !adapter.addresses.empty()) {
            ip = adapter.addresses.front();
            return 1;
        }
    }
    return 0;
}
