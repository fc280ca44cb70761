#pragma once

#include <cstdint>
#include <string>

#include "Kestrine/KestrineApi.h"

// A non-blocking UDP endpoint, optionally tied to one local adapter.
//
// Bound to an adapter address, the endpoint listens on the any-address of that adapter's
// interface only, and sends with that address as source: it then also receives the broadcast
// and multicast datagrams that arrive on that adapter, which a socket bound to the unicast
// address would never see (devices on a foreign subnet answer by broadcast).
class KESTRINE_API XUdp {
public:
    XUdp() = default;
    // Does not close the socket: its owner does (Close), or keeps it for the process's life.
    virtual ~XUdp();
    XUdp(const XUdp&) = default;
    XUdp& operator=(const XUdp&) = default;

    // Binds to a local adapter address (empty: every address) and port. True once bound.
    bool Bind(const std::string& local_ip, uint16_t port, bool broadcast);
    // Joins a multicast group on the adapter of local_ip and sends to groups through it. 0 or -1.
    int JoinMulticastGroup(const std::string& local_ip, const std::string& group_ip);
    // Receives one datagram of at most 1024 bytes without waiting; the sender's address is
    // written into a 16-character text. The byte count, or -1 when nothing was pending.
    int RecvFrom(char* buf, std::string& from_ip, uint16_t& from_port);
    // Sends a datagram; the byte count, or -1.
    int SendTo(const char* data, int len, const std::string& to_ip, uint16_t to_port);
    // Closes the socket; the endpoint may then be bound again.
    void Close();

    int sock() const { return sock_; }
    bool bound() const { return bound_; }

    // Largest datagram that RecvFrom delivers.
    static constexpr int kMaxDatagram = 1024;
    // Receive buffer asked for at Bind.
    static constexpr int kReceiveBuffer = 4 << 20;

protected:
    int sock_ = -1;
    bool bound_ = false;

private:
    // The adapter address used as source of every send, when tied to an adapter.
    std::string source_ip_;
};
