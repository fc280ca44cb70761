/*
 * Reads the machine's IPv4 adapters and routes. Adapters groups the per-address entries from
 * getifaddrs by interface index, and InterfaceOf searches that result for one address. Routes asks
 * the kernel for a dump of its routing table over a netlink socket and reads replies until the
 * dump ends. Each route message is passed to addRoute, which decodes its attributes, keeps only
 * main-table unicast routes and splits a multipath route into one Route per next hop. All of these
 * append to the caller's vector and never clear it.
 */
#include "Kestrine/platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace kestrine::platform {

namespace {

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void addRoute(const rtmsg* header, const rtattr* attrs, int length,
              std::vector<NetworkInterfaces::Route>& out) {
    NetworkInterfaces::Route route;
    route.prefix = header->rtm_dst_len;
    route.destination = "0.0.0.0";
    uint32_t table = header->rtm_table;
    const rtnexthop* hops = nullptr;
    int hops_length = 0;
    for (const rtattr* a = attrs; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const size_t size = RTA_PAYLOAD(a);
        switch (a->rta_type) {
            case RTA_DST:
                // Each case checks the payload size first, so a short attribute is skipped rather
                // than read past its end.
                if (size >= sizeof(in_addr))
                    route.destination = dotted(*static_cast<const in_addr*>(RTA_DATA(a)));
                break;
            case RTA_GATEWAY:
                if (size >= sizeof(in_addr))
                    route.gateway = dotted(*static_cast<const in_addr*>(RTA_DATA(a)));
                break;
            case RTA_OIF:
                if (size >= sizeof(uint32_t))
                    std::memcpy(&route.index, RTA_DATA(a), sizeof(uint32_t));
                break;
            case RTA_PRIORITY:
                if (size >= sizeof(uint32_t))
                    std::memcpy(&route.metric, RTA_DATA(a), sizeof(uint32_t));
                break;
            case RTA_TABLE:
                if (size >= sizeof(uint32_t)) std::memcpy(&table, RTA_DATA(a), sizeof(uint32_t));
                break;
            case RTA_MULTIPATH:
                hops = static_cast<const rtnexthop*>(RTA_DATA(a));
                hops_length = static_cast<int>(size);
                break;
            default:
                break;
        }
    }
    // The table and type are tested only after every attribute is read, because RTA_TABLE can
    // change the table.
    if (table != RT_TABLE_MAIN || header->rtm_type != RTN_UNICAST) return;
    if (hops == nullptr) {
        out.push_back(route);
        return;
    }
    // A multipath route leaves through each of its next hops.
    while (hops_length >= static_cast<int>(sizeof(rtnexthop)) &&
           hops->rtnh_len >= sizeof(rtnexthop) && hops->rtnh_len <= hops_length) {
        // Each hop copies the destination, prefix and metric. Its gateway is cleared so that a hop
        // without RTA_GATEWAY shows no gateway.
        NetworkInterfaces::Route hop = route;
        hop.index = static_cast<unsigned>(hops->rtnh_ifindex);
        hop.gateway.clear();
        // The hop's attributes follow its header. For example, rtnh_len 16 leaves 8 bytes, one
        // RTA_GATEWAY: a 4-byte rtattr header and a 4-byte address.
        int attr_length = hops->rtnh_len - static_cast<int>(sizeof(rtnexthop));
        for (const rtattr* a = RTNH_DATA(hops); RTA_OK(a, attr_length);
             a = RTA_NEXT(a, attr_length)) {
            if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= sizeof(in_addr)) {
                hop.gateway = dotted(*static_cast<const in_addr*>(RTA_DATA(a)));
            }
        }
        out.push_back(hop);
        // Hops are packed at RTNH_ALIGN boundaries (multiples of 4), so the aligned length is
        // subtracted to match RTNH_NEXT.
        hops_length -= RTNH_ALIGN(hops->rtnh_len);
        hops = RTNH_NEXT(hops);
    }
}

}  // namespace

// getifaddrs gives one entry per address. The map merges several addresses of one interface under
// its index, and iterating it yields index order. Entries with no address, with a non-IPv4 family,
// or whose name gives index 0 are skipped.
bool NetworkInterfaces::Adapters(std::vector<Adapter>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::map<unsigned, Adapter> by_index;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index == 0) continue;
        Adapter& adapter = by_index[index];
        adapter.index = index;
        adapter.name = entry->ifa_name;
        adapter.addresses.push_back(
            dotted(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
    // The names and addresses were already copied into strings, so the list can be freed before
    // the results are moved out.
    freeifaddrs(list);
    for (auto& [index, adapter] : by_index) out.push_back(std::move(adapter));
    return true;
}

// Opens a route netlink socket and sends one dump request. NLM_F_DUMP asks for the whole table,
// and rtm_family limits it to IPv4. Routes already appended stay in out when this returns false.
bool NetworkInterfaces::Routes(std::vector<Route>& out) {
    Descriptor sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) return false;
    timeval timeout{2, 0};
    // The 2-second receive timeout makes recv fail instead of blocking forever if the kernel stops
    // replying. The result of setsockopt is not checked.
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_INET;
    if (send(sock.get(), &request, request.header.nlmsg_len, 0) < 0) return false;

    // One recv can carry several netlink messages, and 64 KiB holds a typical dump batch.
    std::vector<char> buffer(1 << 16);
    // The dump ends with NLMSG_DONE; the count bounds a kernel that never sends it.
    for (int reads = 0; reads < 4096; ++reads) {
        const ssize_t received = recv(sock.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            // An interrupted recv is retried, but the retry still counts toward the 4096-read
            // bound, because continue increments reads.
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-length read means the socket ended before NLMSG_DONE arrived.
        if (received == 0) return false;
        int length = static_cast<int>(received);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(header, static_cast<unsigned>(length)); header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            if (header->nlmsg_type != RTM_NEWROUTE) continue;
            // A message too short to hold an rtmsg is skipped rather than read.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
            if (route->rtm_family != AF_INET) continue;
            // RTM_PAYLOAD is the message length minus the aligned rtmsg header, which is the span
            // of the attributes that RTM_RTA points to.
            addRoute(route, RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(header)), out);
        }
    }
    return false;
}

std::string NetworkInterfaces::InterfaceOf(const std::string& address) {
    std::vector<Adapter> adapters;
    if (!Adapters(adapters)) return {};
    for (const Adapter& adapter : adapters) {
        if (std::find(adapter.addresses.begin(), adapter.addresses.end(), address) !=
            adapter.addresses.end()) {
            return adapter.name;
        }
    }
    return {};
}

}  // namespace kestrine::platform
