#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>

namespace kestrine::devsim {

// Sends one datagram through interface `ifindex` (0: wherever the route leads) with `source` as
// its source address (INADDR_ANY: the interface's own), as IP_PKTINFO allows a socket bound to
// the any-address. The result of sendmsg.
ssize_t SendFrom(int fd, const void* data, size_t size, const sockaddr_in& to, int ifindex,
                 in_addr source);

}  // namespace kestrine::devsim
