/*
 * Wraps one IPv4 datagram socket used for device search. Bind creates the socket on first use,
 * sets broadcast, address reuse, non-blocking mode and a large receive buffer, and may tie the
 * socket to the adapter that owns local_ip before binding the port. When that tie succeeds,
 * source_ip_ keeps the adapter's address and SendTo attaches it to every datagram as the source.
 * RecvFrom never waits. Close releases the socket and clears bound_ and source_ip_, so a later
 * Bind starts over with a new socket.
 */
#include "Kestrine/runtime/XUdp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Kestrine/platform/NetworkInterfaces.h"

using kestrine::platform::NetworkInterfaces;

XUdp::~XUdp() = default;

bool XUdp::Bind(const std::string& local_ip, uint16_t port, bool broadcast) {
    // Once bound, later calls return true at once and ignore their arguments; only Close allows a
    // new bind.
    if (bound_) return true;
    if (sock_ < 0) {
        sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock_ < 0) std::printf("create socket failed!\n");
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A local_ip that does not parse fails before any option is set, but the socket already
    // created stays open in sock_.
    if (!local_ip.empty() && inet_pton(AF_INET, local_ip.c_str(), &address.sin_addr) != 1) {
        std::printf("bind port:%d, errno:%d.\n", port, EINVAL);
        return false;
    }

    // Each option below is best effort: a failure is reported through perror and binding goes on.
    if (sock_ >= 0) {
        int flag = broadcast ? 1 : 0;
        if (setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, &flag, sizeof(flag)) != 0) {
            std::perror("SO_BROADCAST");
        }
        int reuse = 1;
        if (setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
            std::perror("SO_REUSEADDR");
        }
        int nonblocking = 1;
        if (ioctl(sock_, FIONBIO, &nonblocking) != 0) std::perror("FIONBIO");
        // Hundreds of devices answer a search within milliseconds; the default buffer holds a
        // few hundred datagrams. Ask for more (beyond the system limit when privileged).
        int buffer = kReceiveBuffer;
        // SO_RCVBUFFORCE may exceed the system limit but needs privilege. Without it, SO_RCVBUF is
        // asked for, which the system caps at its limit.
        if (setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0) {
            setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        }

        // Tie the endpoint to the adapter and listen on its any-address, so that broadcast and
        // multicast answers reach it. Without the privilege to do so, fall back to the unicast
        // address (unicast answers only).
        if (!local_ip.empty()) {
            const std::string name = NetworkInterfaces::InterfaceOf(local_ip);
            if (!name.empty() && setsockopt(sock_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                                            static_cast<socklen_t>(name.size())) == 0) {
                // The address is reset to any only when the device tie succeeded, which is also
                // the only case that sets source_ip_. Otherwise the bind uses the unicast address
                // parsed above.
                address.sin_addr.s_addr = htonl(INADDR_ANY);
                source_ip_ = local_ip;
            }
        }
    }

    // The socket's creation failure surfaces only here, reported as EBADF.
    if (sock_ < 0 || bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::printf("bind port:%d, errno:%d.\n", port, sock_ < 0 ? EBADF : errno);
        return false;
    }
    bound_ = true;
    return true;
}

int XUdp::JoinMulticastGroup(const std::string& local_ip, const std::string& group_ip) {
    // Returns -1 without a socket; Bind must have created one first.
    if (sock_ < 0 || group_ip.empty()) return -1;
    ip_mreq membership{};
    inet_pton(AF_INET, group_ip.c_str(), &membership.imr_multiaddr);
    // With an empty local_ip the interface stays all zero, which is INADDR_ANY, and the system
    // picks the interface.
    if (!local_ip.empty()) inet_pton(AF_INET, local_ip.c_str(), &membership.imr_interface);
    if (setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        std::printf("IP_ADD_MEMBERSHIP fail:%d", errno);
        return -1;
    }
    // The same interface is also made the outgoing one for multicast sends, so both steps must
    // succeed for 0.
    if (setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                   sizeof(membership.imr_interface)) != 0) {
        std::printf("IP_MULTICAST_IF fail:%d", errno);
        return -1;
    }
    return 0;
}

int XUdp::RecvFrom(char* buf, std::string& from_ip, uint16_t& from_port) {
    if (sock_ < 0 || buf == nullptr) return -1;
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    // buf must hold kMaxDatagram bytes. MSG_DONTWAIT returns -1 at once when no datagram waits, as
    // does the non-blocking mode set by Bind.
    const ssize_t received = recvfrom(sock_, buf, kMaxDatagram, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &length);
    from_ip.assign(16, '\0');
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
    std::memcpy(&from_ip[0], text, std::strlen(text));
    from_port = ntohs(sender.sin_port);
    return static_cast<int>(received);
}

int XUdp::SendTo(const char* data, int len, const std::string& to_ip, uint16_t to_port) {
    // A negative length or an empty destination is refused before anything is sent.
    if (sock_ < 0 || to_ip.empty() || data == nullptr || len < 0) return -1;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(to_port);
    if (inet_pton(AF_INET, to_ip.c_str(), &destination.sin_addr) != 1) {
        std::printf("Send failed, error code is %d\n", EINVAL);
        return -1;
    }

    iovec part{const_cast<char*>(data), static_cast<size_t>(len)};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof(destination);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // An endpoint tied to an adapter sends with the adapter's address as source.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // Only an endpoint tied to an adapter, with source_ip_ set, adds the IP_PKTINFO control
    // message.
    if (!source_ip_.empty()) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_spec_dst chooses the datagram's source address; ipi_ifindex stays 0, so the route
        // decides the outgoing interface.
        inet_pton(AF_INET, source_ip_.c_str(), &info.ipi_spec_dst);
        std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    }
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the result is the number of bytes
    // sent.
    const ssize_t sent = sendmsg(sock_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
        std::printf("Send failed, error code is %d\n", errno);
        return -1;
    }
    return static_cast<int>(sent);
}

// Setting sock_ to -1 lets the next Bind create a fresh socket, and calling Close twice closes
// nothing twice.
void XUdp::Close() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    bound_ = false;
    source_ip_.clear();
}
