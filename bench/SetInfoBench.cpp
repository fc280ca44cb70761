// `kestrine set info --family zynq` against the simulated Zynq keyboard on 127.0.0.1, which
// thinks 100 ms before it answers, against one bare TCP round trip of the same request to the
// same device: the command should take little more than the device does (goal: 1.2 times at
// most), not wait for its connection's time-out. Nothing passes or fails on these figures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZynqSettingsDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::devsim::ZynqSettingsDevice;

constexpr int kRuns = 9;
constexpr std::chrono::milliseconds kAnswerDelay{100};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One request and its answer on a fresh connection, as a client that knows exactly what to
// expect would do it; false when it failed.
bool bareRoundTrip(int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bool answered = false;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const unsigned char request[] = {0x95, 0x28, 0x01};
        if (send(sock, request, sizeof(request), MSG_NOSIGNAL) == sizeof(request)) {
            unsigned char answer[256];
            answered = recv(sock, answer, sizeof(answer), 0) >= 8;
        }
    }
    close(sock);
    return answered;
}

}  // namespace

int main() {
    ZynqSettingsDevice::Options options;
    options.answer_delay = kAnswerDelay;
    ZynqSettingsDevice device(options);
    if (!device.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "kestrine-bench-set-info: the simulated device did not start\n");
        return 1;
    }
    const std::string command = std::string(KESTRINE_TOOL) +
                                " set info --family zynq --device 127.0.0.1 --port " +
                                std::to_string(device.port()) + " >/dev/null 2>&1";
    std::vector<double> tool_ms;
    std::vector<double> bare_ms;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "kestrine-bench-set-info: the command failed\n");
            return 1;
        }
        tool_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        if (!bareRoundTrip(device.port())) {
            std::fprintf(stderr, "kestrine-bench-set-info: the bare round trip failed\n");
            return 1;
        }
        bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double tool = median(tool_ms);
    const double bare = median(bare_ms);
    std::printf("\nset info --family zynq, device answering after %lld ms, median of %d runs\n",
                static_cast<long long>(kAnswerDelay.count()), kRuns);
    std::printf("%-24s %10s %10s %8s\n", "", "kestrine", "bare TCP", "ratio");
    std::printf("%-24s %10.1f %10.1f %8.2f   (goal: at most 1.2)\n", "time, ms", tool, bare,
                tool / bare);
    return 0;
}
