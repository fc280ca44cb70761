#include "PingCommand.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

}  // namespace

CLI::App* PingCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("ping", "Send ICMP echo requests to a host");
    sub->add_option("host", host_, "Host name or IPv4 address")->required();
    sub->add_option("-c,--count", count_, "Requests to send")->check(CLI::Range(1, 1000000));
    sub->add_option("-W,--timeout", timeout_ms_, "Milliseconds to wait for each reply")
        ->check(CLI::Range(0, 600000));
    return sub;
}

int PingCommand::Run(const GlobalOptions&) {
    const std::string ip = GetIpByHost(host_);
    if (ip.empty()) {
        std::fprintf(stderr, "kestrine: unknown host %s\n", host_.c_str());
        return kExitUsage;
    }

    XPing ping;
    // A run sends one request more than the count it is given.
    if (!ping.Init(ip.c_str(), timeout_ms_, count_ - 1)) {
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
    ping.reply_callback_ = [](ts_PingReplyMsg* reply) {
        std::fprintf(Out(), "%d bytes from %s: icmp_seq=%u ttl=%d time=%d ms\n", reply->bytes,
                     reply->ip, static_cast<unsigned>(reply->seq), reply->ttl, reply->time);
        std::fflush(stdout);
    };
    ping.finish_callback_ = [finished] {
        const uint64_t one = 1;
        (void)!write(finished, &one, sizeof(one));
    };

    std::fprintf(Out(), "PING %s (%s): %d data bytes\n", host_.c_str(), ip.c_str(), kPayloadBytes);
    std::fflush(stdout);
    {
        StopSignals signals;
        ping.Start();
        awaitFinish(ping, finished, signals.fd());
        ping.Wait();
    }
    close(finished);

    const int sent = ping.SendPacketNums();
    const int received = ping.RecvPacketNums();
    std::fprintf(Out(), "\n--- %s ping statistics ---\n", host_.c_str());
    std::fprintf(Out(), "%d packets transmitted, %d received", sent, received);
    if (ping.LossPacketPercent() >= 0)
        std::fprintf(Out(), ", %d%% packet loss", ping.LossPacketPercent());
    std::fprintf(Out(), "\n");
    if (received > 0) {
        std::fprintf(Out(), "rtt min/avg/max = %d/%d/%d ms\n", ping.MinTime(), ping.AverageTime(),
                     ping.MaxTime());
    }
    return received > 0 ? kExitOk : kExitFailed;
}

}  // namespace kestrine::tool
