/*
 * Sends one datagram with an IP_PKTINFO control message that chooses the outgoing interface and
 * source address, built in a single stack buffer and handed to sendmsg.
 */
#include "SendFrom.h"

#include <sys/socket.h>

#include <cstring>

namespace kestrine::devsim {

ssize_t SendFrom(int fd, const void* data, size_t size, const sockaddr_in& to, int ifindex,
                 in_addr source) {
    iovec io{const_cast<void*>(data), size};
    // alignas(cmsghdr) lets CMSG_FIRSTHDR and CMSG_DATA treat the buffer as a control header;
    // CMSG_SPACE leaves room for exactly one padded in_pktinfo.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof(to);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = ifindex;
    info.ipi_spec_dst = source;
    // Copied with memcpy, since CMSG_DATA need not be aligned for in_pktinfo.
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    return sendmsg(fd, &message, 0);
}

}  // namespace kestrine::devsim
