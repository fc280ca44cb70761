// How long the Vuzo268 search takes to collect the answers of many devices, against a plain
// receive loop that gets the same answers in the same run. Runs inside the host namespace of a
// lab whose first segment holds the devices (bench/discovery-bench sets that up).
//
// kestrine-bench-discovery EXPECTED-ANSWERS

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Kestrine/discovery/XVuzo268ParaParse.h"
#include "Kestrine/discovery/XVuzo268Search.h"
#include "Kestrine/runtime/XLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAdapter = "adp1";
constexpr const char* kAdapterIp = "10.77.1.1";
constexpr uint16_t kPlainPort = 27100;
constexpr uint16_t kSearchPort = 27200;
// A run that does not collect everything ends after this.
constexpr auto kLimit = std::chrono::seconds(20);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The distinct devices among the answers (by MAC).
struct Tally {
    std::set<std::string> devices;
    double last_ms = 0;
    void Add(const char* data, int len, Clock::time_point start) {
        XVuzo268ParaParse parse;
        if (parse.Parse(data, len) && devices.insert(parse.GetMACAddr()).second) {
            last_ms = msSince(start);
        }
    }
};

// The peer: one socket on the adapter, the same 32-byte request, recvfrom until done.
Tally plainLoop(size_t expected) {
    Tally tally;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kAdapter, sizeof("adp1") - 1);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPlainPort);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));

    unsigned char request[32] = {0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8};
    request[12] = kPlainPort & 0xFF;
    request[13] = kPlainPort >> 8;
    request[14] = 1;
    request[16] = 1;
    const auto start = Clock::now();
    for (uint16_t port : {9985, 9981, 9983}) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    char buf[1024];
    while (tally.devices.size() < expected && Clock::now() - start < kLimit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0) tally.Add(buf, static_cast<int>(n), start);
    }
    close(fd);
    return tally;
}

// The library: SearchReq once, then SearchRsp polled as a host does.
Tally librarySearch(size_t expected) {
    Tally tally;
    XVuzo268Search* search = XVuzo268Search::Get();
    search->set_server_ip("255.255.255.255");
    search->set_server_port(kSearchPort);
    std::vector<std::shared_ptr<ts_SearchRspMsg>> answers;
    const auto start = Clock::now();
    search->SearchReq();
    size_t seen = 0;
    while (tally.devices.size() < expected && Clock::now() - start < kLimit) {
        search->SearchRsp(answers);
        for (; seen < answers.size(); ++seen) {
            if (std::string(answers[seen]->local_ip) != kAdapterIp) continue;
            tally.Add(answers[seen]->data, answers[seen]->len, start);
        }
    }
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s EXPECTED-ANSWERS\n", argv[0]);
        return 2;
    }
    const size_t expected = std::strtoul(argv[1], nullptr, 10);
    XLog::set_log_level(XLOG_ERROR);

    const Tally plain = plainLoop(expected);
    const Tally library = librarySearch(expected);
    std::printf("devices expected on %s: %zu\n", kAdapter, expected);
    std::printf("plain receive loop: %zu collected, last after %.1f ms\n", plain.devices.size(),
                plain.last_ms);
    std::printf("XVuzo268Search:     %zu collected, last after %.1f ms (ratio %.2f)\n",
                library.devices.size(), library.last_ms,
                plain.last_ms > 0 ? library.last_ms / plain.last_ms : 0.0);
    return library.devices.size() == expected ? 0 : 1;
}
