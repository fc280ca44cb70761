#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace kestrine::platform {

// An IPv4 ICMP endpoint for echo requests. A raw socket needs CAP_NET_RAW; where it is refused,
// the kernel's ICMP datagram socket stands in when net.ipv4.ping_group_range admits the caller's
// group. The two differ in what the caller sees:
//  - raw: every echo reply that reaches the host, each with its IP header in front; the request
//    goes out with the identifier and checksum the caller wrote;
//  - datagram: only the echo replies to this socket, without IP header, the time-to-live coming
//    from a control message; the kernel writes its own identifier and checksum into requests.
// Descriptors are non-blocking and close-on-exec.
class IcmpSocket {
public:
    enum class Kind { kRaw, kDatagram };

    IcmpSocket() = default;
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    // Opens a raw socket, or a datagram socket when the raw one is refused for lack of privilege.
    // On failure error() holds the raw socket's error number.
    bool Open();
    // Opens exactly this kind; error() holds its error number on failure.
    bool Open(Kind kind);
    // Asks for what Receive needs (datagram: the time-to-live of each reply; raw: only echo
    // replies). False when the socket refuses it.
    bool PrepareReceive();
    void Close();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Kind kind() const { return kind_; }
    int error() const { return error_; }
    // Whether received messages start with the IP header.
    bool has_ip_header() const { return kind_ == Kind::kRaw; }
    // The identifier, as it lies in the message's bytes, that replies to this socket carry:
    // `own` on a raw socket, the kernel's choice on a datagram socket.
    uint16_t identifier(uint16_t own) const;

    // Sends one ICMP message; the bytes sent, or -1 with errno set.
    int SendTo(const void* message, size_t size, in_addr to);
    // Waits at most timeout_ms for one message and receives at most `capacity` bytes of it.
    // Returns the byte count, 0 when nothing came in time, -1 on a socket error. `ttl` is the
    // reply's time-to-live on a datagram socket, -1 on a raw one (it is in the IP header).
    int Receive(void* buffer, size_t capacity, int timeout_ms, sockaddr_in* from, int* ttl);

private:
    int fd_ = -1;
    Kind kind_ = Kind::kRaw;
    int error_ = 0;
    uint16_t kernel_identifier_ = 0;
};

}  // namespace kestrine::platform
