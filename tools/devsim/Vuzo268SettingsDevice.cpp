/*
 * Simulates a camera's UDP settings listener. Start binds two sockets, on port and alt_port, and
 * creates a stop pipe; the thread in serve polls all three and hands each readable socket to take.
 * take records every datagram. When an 80-byte IP or MAC packet names the device's current MAC, it
 * updates settings_ and answers to the sender's port. received_, settings_ and answers_ are shared
 * with the reader methods under mutex_, and changed_ wakes WaitForReceived.
 */
#include "Vuzo268SettingsDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrine::devsim {

Vuzo268SettingsDevice::Vuzo268SettingsDevice(const Options& options)
    : options_(options), fault_(options.fault) {
    // The MAC a packet must name in order to be taken as addressed to this device.
    std::copy(options.mac, options.mac + 6, settings_.mac);
}

Vuzo268SettingsDevice::~Vuzo268SettingsDevice() { Stop(); }

// Returns a bound socket, or -1 with the reason in *error when error is not null. The two option
// calls above the interface binding ignore their results.
int Vuzo268SettingsDevice::open(uint16_t port, std::string* error) const {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        if (error != nullptr) *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Binding to an interface name usually needs privilege; failing that, the socket is closed and
    // -1 returned.
    if (!options_.interface.empty() &&
        setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, options_.interface.c_str(),
                   static_cast<socklen_t>(options_.interface.size())) != 0) {
        if (error != nullptr) *error = "cannot bind to interface " + options_.interface;
        close(sock);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted address, so a bad bind_address fails the same
    // way as a failed bind.
    if (inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (error != nullptr) {
            *error = "cannot listen on " + options_.bind_address + ":" + std::to_string(port);
        }
        close(sock);
        return -1;
    }
    return sock;
}

bool Vuzo268SettingsDevice::Start(std::string* error) {
    socks_[0] = open(options_.port, error);
    // The second socket is tried only when the first opened. On any failure, Stop closes whatever
    // did open; no thread has been started at that point.
    socks_[1] = socks_[0] >= 0 ? open(options_.alt_port, error) : -1;
    if (socks_[1] < 0 || pipe2(stop_, O_CLOEXEC) != 0) {
        Stop();
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The byte wakes serve's poll on the pipe, so join returns. A second call finds the thread joined
// and every descriptor at -1, so it does nothing.
void Vuzo268SettingsDevice::Stop() {
    if (thread_.joinable()) {
        const char byte = 's';
        if (write(stop_[1], &byte, 1) != 1) {
            // The pipe is empty and open: a write cannot fail here.
        }
        thread_.join();
    }
    for (int* fd : {&socks_[0], &socks_[1], &stop_[0], &stop_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::vector<Vuzo268SettingsDevice::Received> Vuzo268SettingsDevice::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

Vuzo268SettingsDevice::Settings Vuzo268SettingsDevice::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

size_t Vuzo268SettingsDevice::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

bool Vuzo268SettingsDevice::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // take notifies changed_ after every datagram on either port, so this returns true once count
    // datagrams are recorded, and false at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void Vuzo268SettingsDevice::serve() {
    pollfd fds[3] = {{socks_[0], POLLIN, 0}, {socks_[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Ends when Stop writes to the pipe.
    for (;;) {
        // The wait has no timeout. An interrupted poll is retried; any other error ends the
        // thread.
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked first, so pending datagrams are dropped once Stop is called.
        if (fds[2].revents != 0) return;
        if (fds[0].revents != 0) take(socks_[0], options_.port);
        if (fds[1].revents != 0) take(socks_[1], options_.alt_port);
    }
}

void Vuzo268SettingsDevice::take(int sock, uint16_t port) {
    uint8_t buf[2048];
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    // A failed read or an empty datagram is dropped without being recorded. Datagrams longer than
    // 2048 bytes are recorded truncated.
    const ssize_t count = recvfrom(sock, buf, sizeof(buf), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    if (count <= 0) return;
    char from[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, from, sizeof(from));

    // Both kinds are 80 bytes and differ only in byte 1; any other size or header is neither.
    const bool is_ip = count == 80 && buf[0] == 0xBA && buf[1] == 0xEC;
    const bool is_mac = count == 80 && buf[0] == 0xBA && buf[1] == 0xAC;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every datagram is recorded, including those not meant for this device.
        received_.push_back(
            Received{std::vector<uint8_t>(buf, buf + count), port, std::string(from)});
        // Matched against the current MAC, so once a MAC packet is applied, later packets must
        // name the new address.
        mine = (is_ip || is_mac) && buf[2] == 0x04 && buf[3] == 0x01 &&
               std::equal(buf + 4, buf + 10, settings_.mac);
        // Under WrongStatus or Silence the settings stay as they were; the other faults apply the
        // change.
        if (mine && fault_ != DeviceFault::WrongStatus && fault_ != DeviceFault::Silence) {
            if (is_ip) {
                // Octets travel last first.
                std::reverse_copy(buf + 10, buf + 14, settings_.ip);
                std::reverse_copy(buf + 14, buf + 18, settings_.gateway);
                std::reverse_copy(buf + 18, buf + 22, settings_.mask);
            } else {
                std::copy(buf + 10, buf + 16, settings_.mac);
            }
            ++settings_.changes;
        }
        changed_.notify_all();
    }
    // Packets not for this device, and every packet under Silence, get no answer.
    if (!mine || fault_ == DeviceFault::Silence) return;

    std::vector<uint8_t> answer(80, 0);
    answer[0] = 0xFD;
    // 0xCA answers an IP packet and 0xAC a MAC packet. Byte 4 is the status, 0 unless WrongStatus.
    answer[1] = is_ip ? 0xCA : 0xAC;
    answer[2] = 0x04;
    answer[3] = 0x01;
    answer[4] = fault_ == DeviceFault::WrongStatus ? options_.wrong_status : 0;
    // Garbage shrinks the answer to its first three bytes.
    if (fault_ == DeviceFault::Garbage) answer.assign({0xFD, answer[1], 0x04});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The answer goes to the sender's port but at answer_address, not at the sender's address.
    to.sin_port = sender.sin_port;
    inet_pton(AF_INET, options_.answer_address.c_str(), &to.sin_addr);
    // A flood answers one packet many times over, in both kinds.
    const int copies = fault_ == DeviceFault::Flood ? kFloodAnswers : 1;
    for (int copy = 0; copy < copies; ++copy) {
        // Even copies carry the packet's own kind and odd copies the other: an IP packet gives
        // 0xCA, 0xAC, 0xCA, and so on.
        if (fault_ == DeviceFault::Flood) answer[1] = (copy % 2 == 0) == is_ip ? 0xCA : 0xAC;
        // Only complete sends are counted, and each one wakes the waiters.
        if (sendto(sock, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to)) == static_cast<ssize_t>(answer.size())) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++answers_;
            changed_.notify_all();
        }
    }
}

}  // namespace kestrine::devsim
