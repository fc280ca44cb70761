/*
 * Finds the Ethernet adapter with the lowest interface index by walking getifaddrs' link-layer
 * entries, and packs its hardware address into an integer.
 */
#include "Kestrine/platform/HardwareAddress.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace kestrine::platform {

uint64_t HardwareAddress::FirstEthernetNode() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    // From here on, freeifaddrs runs on every return path, including the early return below; first
    // points into this list, so it is read before the list is freed.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> holder(list, freeifaddrs);

    // getifaddrs lists links in no promised order; the adapter order is the interface index.
    const sockaddr_ll* first = nullptr;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen == 0) continue;
        if (first == nullptr || link->sll_ifindex < first->sll_ifindex) first = link;
    }
    if (first == nullptr) return 0;

    // Bounds the read by the declared length and by the eight-byte sll_addr array. For example, AA
    // BB CC DD EE FF gives 0xAABBCCDDEEFF, and a four-byte address leaves the low two bytes zero.
    const size_t count = std::min<size_t>(first->sll_halen, sizeof first->sll_addr);
    uint64_t node = 0;
    for (size_t i = 0; i < 6; ++i) node = (node << 8) | (i < count ? first->sll_addr[i] : 0);
    return node;
}

}  // namespace kestrine::platform
