/*
 * A test-side TCP server on loopback. The constructor binds a kernel-chosen port and reads it
 * back, and Accept polls before accepting so it never blocks past its time-out. Send, Receive and
 * WaitForClose all use the single accepted descriptor conn_, and every wait turns a steady-clock
 * deadline into poll's millisecond time-out. StartDraining hands conn_ to a thread that counts
 * bytes in atomics. The destructor shuts that socket down to end the thread, then joins it before
 * closing the descriptors.
 */
#include "support/TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrine::test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamps at zero, so a passed deadline makes poll return at once instead of blocking
    // indefinitely on a negative time-out.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitReadable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, remainingMs(deadline)) > 0;
}

}  // namespace

TcpPeer::TcpPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 16);
    socklen_t length = sizeof(address);
    // Port 0 let the kernel choose, and getsockname reads back the port it picked.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

TcpPeer::~TcpPeer() {
    // shutdown, not close, ends the drainer's blocking recv while the descriptor stays valid until
    // after the join.
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    if (drainer_.joinable()) drainer_.join();
    if (conn_ >= 0) close(conn_);
    CloseListener();
}

bool TcpPeer::Accept(std::chrono::milliseconds timeout) {
    if (listener_ < 0 || !waitReadable(listener_, Clock::now() + timeout)) return false;
    // A new accept replaces any earlier connection, closing it first.
    if (conn_ >= 0) close(conn_);
    conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
}

bool TcpPeer::Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string TcpPeer::Receive(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string out;
    char buf[65536];
    while (out.size() < count && waitReadable(conn_, deadline)) {
        // Asks for no more than is still missing, so bytes past count stay in the socket for a
        // later call.
        const ssize_t n = recv(conn_, buf, std::min(sizeof(buf), count - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool TcpPeer::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (waitReadable(conn_, deadline)) {
        const ssize_t n = recv(conn_, buf, sizeof(buf), 0);
        // Zero means end of stream and a negative result an error; either counts as closed.
        if (n <= 0) return true;
    }
    return false;
}

void TcpPeer::CloseConnection() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
}

void TcpPeer::ResetConnection() {
    if (conn_ < 0) return;
    // Linger enabled with a zero time makes close send a reset instead of a normal FIN.
    linger hard{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    CloseConnection();
}

void TcpPeer::CloseListener() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

void TcpPeer::StartDraining() {
    const int fd = conn_;
    drainer_ = std::thread([this, fd] {
        char buf[65536];
        // Bounded by the connection: the client closes it, or the destructor shuts it down.
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            drained_ += static_cast<size_t>(n);
        }
        drain_closed_ = true;
    });
}

bool TcpPeer::WaitDrainedToClose(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!drain_closed_.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return drain_closed_.load();
}

}  // namespace kestrine::test
