#include "PingCommand.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Kestrine/runtime/XPing.h"
#include "Kestrine/runtime/XTcp.h"

namespace kestrine::tool {

namespace {

// The payload of the library's echo requests.
constexpr int kPayloadBytes = 32;

// Ctrl-C and SIGTERM end the run early; the statistics are still printed. The signals are
// blocked before the ping thread starts, so that it inherits the mask and they reach the
// signalfd only.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd_ >= 0) close(fd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return fd_; }

private:
    sigset_t set_;
    sigset_t previous_;
    int fd_ = -1;
};

// Waits until the run finished, telling it to stop at the first signal.
void awaitFinish(XPing& ping, int finished_fd, int signal_fd) {
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{finished_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        const int count = signal_fd >= 0 ? 2 : 1;
        if (poll(fds, count, -1) < 0) continue;
        if (fds[0].revents & POLLIN) return;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info;
            while (read(signal_fd, &info, sizeof(info)) == sizeof(info)) {
            }
            if (!stopping) ping.Exit();
            stopping = true;
        }
    }
}

// What iputils computes from the replies, in microseconds.
struct Rtt {
    int64_t min = 0;
    int64_t max = 0;
    double sum = 0;
    double squares = 0;
    int count = 0;

    void Add(int64_t us) {
        min = count == 0 || us < min ? us : min;
        max = count == 0 || us > max ? us : max;
        sum += static_cast<double>(us);
        squares += static_cast<double>(us) * static_cast<double>(us);
        ++count;
    }
    double Average() const { return sum / count; }
    // The mean deviation as iputils has it: sqrt(mean of squares - square of mean).
    double Mdev() const {
        const double mean = Average();
        return std::sqrt(std::max(0.0, squares / count - mean * mean));
    }
};

// Milliseconds with the fractions iputils shows: three decimals below 100 ms, fewer above.
std::string milliseconds(double us) {
    const double ms = us / 1000.0;
    char text[32];
    std::snprintf(text, sizeof(text), ms < 100 ? "%.3f" : ms < 1000 ? "%.2f" : "%.1f", ms);
    return text;
}

// Whether a route leads to the address, as iputils finds out: connecting a UDP socket sends
// nothing but fails without one. 0 when there is a route, else the errno.
int routeError(const std::string& ip) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1025);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    const int result = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int error = result == 0 ? 0 : errno;
    close(sock);
    return error == ENETUNREACH || error == EHOSTUNREACH ? error : 0;
}

}  // namespace

CLI::App* PingCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("ping", "Send ICMP echo requests to a host");
    sub->add_option("host", host_, "Host name or IPv4 address")->required();
    sub->add_option("-c,--count", count_, "Requests to send")->check(CLI::Range(1, 1000000));
    sub->add_option("-W,--timeout", timeout_s_,
                    "Seconds to wait for each reply (fractions allowed)")
        ->check(CLI::Range(0.0, 600.0));
    sub->add_flag("--json", json_,
                  "Print the replies and statistics as one JSON document at the end");
    return sub;
}

int PingCommand::Run(const GlobalOptions&) {
    const std::string ip = GetIpByHost(host_);
    if (ip.empty()) {
        std::fprintf(stderr, "kestrine: unknown host %s\n", host_.c_str());
        return kExitUsage;
    }

    if (const int error = routeError(ip)) {
        std::fprintf(stderr, "kestrine: connect: %s\n", std::strerror(error));
        return kExitUsage;
    }

    XPing ping;
    // A run sends one request more than the count it is given.
    const auto timeout_ms = static_cast<int32_t>(std::lround(timeout_s_ * 1000));
    if (!ping.Init(ip.c_str(), timeout_ms, count_ - 1)) {
        std::fprintf(stderr,
                     "kestrine: cannot open an ICMP socket: needs CAP_NET_RAW, or a group in "
                     "net.ipv4.ping_group_range\n");
        return kExitFailed;
    }
    const int finished = eventfd(0, EFD_CLOEXEC);
    if (finished < 0) {
        std::perror("kestrine: eventfd");
        return kExitFailed;
    }
    // icmp_seq counts from 1, as iputils does, whatever number the process's requests began at.
    uint16_t first_sequence = 0;
    {
        std::lock_guard<std::mutex> lock(XPing::AllMutex);
        first_sequence = XPing::SequenceNumber;
    }
    // The ping thread writes these; they are read only after Wait.
    Rtt rtt;
    std::chrono::steady_clock::time_point last_reply;
    Json::Value replies(Json::arrayValue);
    const bool json = json_;
    ping.reply_callback_ = [&rtt, &last_reply, &replies, json,
                            first_sequence](ts_PingReplyMsg* reply) {
        rtt.Add(reply->time_us);
        last_reply = std::chrono::steady_clock::now();
        const unsigned seq =
            static_cast<unsigned>(static_cast<uint16_t>(reply->seq - first_sequence)) + 1;
        if (json) {
            Json::Value entry;
            entry["icmp_seq"] = seq;
            entry["ttl"] = reply->ttl;
            entry["bytes"] = reply->bytes;
            entry["time_ms"] = static_cast<double>(reply->time_us) / 1000.0;
            replies.append(entry);
            return;
        }
        std::fprintf(Out(), "%d bytes from %s: icmp_seq=%u ttl=%d time=%s ms\n", reply->bytes,
                     reply->ip, seq, reply->ttl,
                     milliseconds(static_cast<double>(reply->time_us)).c_str());
        // Line by line, also into a pipe: whoever reads it sees each reply as it comes.
        std::fflush(Out());
    };
    ping.finish_callback_ = [finished] {
        const uint64_t one = 1;
        (void)!write(finished, &one, sizeof(one));
    };

    if (!json_) {
        std::fprintf(Out(), "PING %s (%s): %d data bytes\n", host_.c_str(), ip.c_str(),
                     kPayloadBytes);
        std::fflush(Out());
    }
    const auto began = std::chrono::steady_clock::now();
    {
        StopSignals signals;
        ping.Start();
        awaitFinish(ping, finished, signals.fd());
        ping.Wait();
    }
    close(finished);
    const int sent = ping.SendPacketNums();
    const int received = ping.RecvPacketNums();
    // As iputils counts it: up to the last reply when every request was answered (the pause
    // after it is no part of the exchange), else up to the end of the run.
    const auto end = sent > 0 && received == sent ? last_reply : std::chrono::steady_clock::now();
    const auto total_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - began).count();

    if (json_) {
        Json::Value result;
        result["host"] = host_;
        result["ip"] = ip;
        result["transmitted"] = sent;
        result["received"] = received;
        result["loss_percent"] = std::max(0, ping.LossPacketPercent());
        result["time_ms"] = static_cast<Json::Int64>(total_ms);
        if (rtt.count > 0) {
            result["rtt_ms"]["min"] = static_cast<double>(rtt.min) / 1000.0;
            result["rtt_ms"]["avg"] = rtt.Average() / 1000.0;
            result["rtt_ms"]["max"] = static_cast<double>(rtt.max) / 1000.0;
            result["rtt_ms"]["mdev"] = rtt.Mdev() / 1000.0;
        }
        result["replies"] = replies;
        PrintJson(result);
        return received > 0 ? kExitOk : kExitFailed;
    }
    std::fprintf(Out(), "\n--- %s ping statistics ---\n", host_.c_str());
    std::fprintf(Out(), "%d packets transmitted, %d received", sent, received);
    if (ping.LossPacketPercent() >= 0)
        std::fprintf(Out(), ", %d%% packet loss", ping.LossPacketPercent());
    std::fprintf(Out(), ", time %lldms\n", static_cast<long long>(total_ms));
    if (rtt.count > 0) {
        std::fprintf(
            Out(), "rtt min/avg/max/mdev = %s/%s/%s/%s ms\n",
            milliseconds(static_cast<double>(rtt.min)).c_str(), milliseconds(rtt.Average()).c_str(),
            milliseconds(static_cast<double>(rtt.max)).c_str(), milliseconds(rtt.Mdev()).c_str());
    }
    return received > 0 ? kExitOk : kExitFailed;
}

}  // namespace kestrine::tool
