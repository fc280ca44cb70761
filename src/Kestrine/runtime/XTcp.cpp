#include "Kestrine/runtime/XTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Kestrine/platform/MonotonicClock.h"

using kestrine::platform::MonotonicClock;

namespace {

// Descriptor 0 would read as "no socket": a host that closed its standard input must not get
// a socket that Close then never closes.
int avoidZero(int fd) {
    if (fd != 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

int newStreamSocket() { return avoidZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Waits for a non-blocking connect; 0 when it completed, else the error number (ETIMEDOUT when
// the time ran out).
int awaitConnect(int fd, int timeout_ms) {
    const int64_t deadline = MonotonicClock::NowMs() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int64_t left = deadline - MonotonicClock::NowMs();
        pollfd ready{fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return errno;
        if (polled == 0) return ETIMEDOUT;
        // Writable also means failed: a refused connection is ready at once.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        return error;
    }
}

}  // namespace

int XTcp::Open() {
    sock = newStreamSocket();
    if (sock < 0) std::printf("create socket failed!\n");
    return sock;
}

bool XTcp::Bind(uint16_t port_number) {
    if (sock < 1) {
        sock = newStreamSocket();
        if (sock < 0) std::printf("create socket failed!\n");
    }
    // A listener restarted while its old connections linger in TIME_WAIT must still bind.
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port_number);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::printf("bind port %d failed!\n", port_number);
        return false;
    }
    std::printf("bind port %d success!\n", port_number);
    listen(sock, 1000);
    return true;
}

XTcp XTcp::Accept() {
    XTcp accepted;
    // Never accept on descriptor 0: an object that was never opened holds 0.
    if (sock < 1) return accepted;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int client;
    do {
        client = accept4(sock, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    client = avoidZero(client);
    if (client < 1) return accepted;
    std::printf(".");
    accepted.sock = client;
    accepted.port = ntohs(peer.sin_port);
    inet_ntop(AF_INET, &peer.sin_addr, accepted.ip, sizeof(accepted.ip));
    return accepted;
}

bool XTcp::Connect(const char* ip_text, uint16_t port_number, int timeout_ms) {
    if (sock > 0) {
        close(sock);
        sock = 0;
    }
    sock = newStreamSocket();
    if (sock < 0) std::printf("create socket failed!\n");

    const char* shown = ip_text != nullptr ? ip_text : "";
    int error = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_number);
    if (sock < 0) {
        error = EBADF;
    } else if (ip_text == nullptr || inet_aton(ip_text, &address.sin_addr) == 0) {
        // Not an address: nothing is sent (the system's converter would have meant the
        // broadcast address).
        error = EINVAL;
    } else {
        SetBlock(false);
        if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            error = errno == EINPROGRESS ? awaitConnect(sock, timeout_ms) : errno;
        }
    }
    if (error != 0) {
        std::printf("connect timeout or error!\n");
        std::printf("connect %s:%d failed!:%s\n", shown, port_number, std::strerror(error));
        return false;
    }
    SetBlock(true);
    std::printf("connect %s:%d success!\n", shown, port_number);
    return true;
}

int XTcp::Send(const void* data, int count) {
    if (count == 0) return 0;
    const auto* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = send(sock, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) break;
        sent += static_cast<int>(n);
    }
    return sent;
}

int XTcp::Recv(void* buf, int size) {
    // A negative size would pass as a huge length and let the system write past the buffer.
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(recv(sock, buf, static_cast<size_t>(size), 0));
}

bool XTcp::SetBlock(bool block) {
    if (sock < 1) return false;
    int non_blocking = block ? 0 : 1;
    return ioctl(sock, FIONBIO, &non_blocking) == 0;
}

void XTcp::Close() {
    if (sock > 0) {
        close(sock);
        sock = 0;
    }
}

std::string GetIpByHost(std::string host) {
    if (host.empty()) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    return ok ? text : "";
}
