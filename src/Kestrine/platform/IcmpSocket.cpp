/*
 * Wraps one IPv4 ICMP descriptor, which is either raw or a kernel datagram socket. Open picks the
 * kind, PrepareReceive sets the receive options that kind needs, and SendTo and Receive move
 * single messages. The kind decides which identifier replies carry and whether Receive reports a
 * time-to-live. Each Open closes the previous descriptor first, and the destructor closes the last
 * one.
 */
#include "Kestrine/platform/IcmpSocket.h"

#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrine::platform {

IcmpSocket::~IcmpSocket() { Close(); }

// Falls back only when raw is refused for lack of privilege; any other raw failure is returned as
// it is. After a failed fallback, the raw error is restored, so error() explains the raw refusal
// rather than the datagram one.
bool IcmpSocket::Open() {
    if (Open(Kind::kRaw)) return true;
    const int raw_error = error_;
    if (raw_error != EPERM && raw_error != EACCES) return false;
    if (Open(Kind::kDatagram)) return true;
    error_ = raw_error;
    return false;
}

bool IcmpSocket::Open(Kind kind) {
    // Closing first means reopening never leaks the previous descriptor, a failure leaves the
    // object closed, and kernel_identifier_ is 0 on a raw socket.
    Close();
    const int type = (kind == Kind::kRaw ? SOCK_RAW : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int fd = socket(AF_INET, type, IPPROTO_ICMP);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    if (kind == Kind::kDatagram) {
        // Binding port 0 makes the kernel choose the identifier now, so that replies can be told
        // apart from the first request on.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(local);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            error_ = errno;
            close(fd);
            return false;
        }
        // The port field holds the identifier in network order, as it goes on the wire.
        kernel_identifier_ = local.sin_port;
    }
    // The new state is committed only after every step has succeeded.
    fd_ = fd;
    kind_ = kind;
    error_ = 0;
    return true;
}

bool IcmpSocket::PrepareReceive() {
    if (fd_ < 0) return false;
    if (kind_ == Kind::kDatagram) {
        const int on = 1;
        return setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)) == 0;
    }
    // A raw socket sees every ICMP message of the host; only echo replies concern us. Without
    // the filter the parser still drops the rest, so its failure does not matter.
    icmp_filter filter{};
    // Set bits in the filter block their ICMP type, so every type except echo reply is blocked.
    filter.data = ~(1U << ICMP_ECHOREPLY);
    setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
    return true;
}

// Resets the identifier but not kind_, so kind() still reports the last kind opened.
void IcmpSocket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    kernel_identifier_ = 0;
}

uint16_t IcmpSocket::identifier(uint16_t own) const {
    return kind_ == Kind::kDatagram ? kernel_identifier_ : own;
}

// Retries when a signal interrupts the call, and MSG_NOSIGNAL keeps a send error from raising
// SIGPIPE.
int IcmpSocket::SendTo(const void* message, size_t size, in_addr to) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = to;
    ssize_t sent;
    do {
        sent = sendto(fd_, message, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target),
                      sizeof(target));
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int IcmpSocket::Receive(void* buffer, size_t capacity, int timeout_ms, sockaddr_in* from,
                        int* ttl) {
    if (ttl != nullptr) *ttl = -1;
    pollfd ready{fd_, POLLIN, 0};
    // A negative timeout becomes 0, a check without waiting, rather than poll's unlimited wait.
    const int polled = poll(&ready, 1, timeout_ms < 0 ? 0 : timeout_ms);
    // An interrupted wait is reported like a timeout, as 0.
    if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
    if (polled < 0) return -1;

    sockaddr_in sender{};
    iovec data{buffer, capacity};
    // Room for one int-sized control message: the IP_TTL that PrepareReceive requested on datagram
    // sockets.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = recvmsg(fd_, &message, MSG_DONTWAIT);
    // EAGAIN after a ready poll is also reported as no message.
    if (received < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;

    if (from != nullptr) *from = sender;
    // Control messages are read only on datagram sockets, so on a raw socket ttl stays -1. It also
    // stays -1 when no IP_TTL message arrived.
    if (ttl != nullptr && kind_ == Kind::kDatagram) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                std::memcpy(ttl, CMSG_DATA(c), sizeof(int));
            }
        }
    }
    return static_cast<int>(received);
}

}  // namespace kestrine::platform
