// Peak memory of `kestrine scan` under a flood of answers, against the same scan left idle,
// measured in the same run inside a private lab (run by bench/scan-flood-bench):
//
//   kestrine-bench-scan-flood TOOL LAB          in LAB-host: runs both scans and prints the ratio
//   kestrine-bench-scan-flood flood IP PORT     in LAB-seg1: sends the flood to IP:PORT
//
// The flood is 100,000 datagrams a second for 10 s: a device's answer over and over, with one
// datagram of random bytes in every ten. It is bounded in count and time. Nothing passes or
// fails on these figures.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 100000;        // datagrams a second
constexpr int kFloodSeconds = 10;
constexpr int kTicksPerSecond = 100;  // the flood goes out in a batch every 10 ms
constexpr int kBatch = kRate / kTicksPerSecond;
constexpr double kScanSeconds = kFloodSeconds + 1.0;
constexpr int kScanPort = 11500;  // the scan's first local RV1109 port: adp1's

const char kAnswer[] =
    R"({"Cmd":"DiscoveryMatch","Content":{"DeviceName":"IPC-RV","ProductModel":"RV-3000",)"
    R"("McuVersion":"M1.0.2","BiosVer":"2.4.1","DeviceSerial":"RV-FLOOD-01",)"
    R"("NetMAC":"02:4b:0f:0f:00:01","NetIP":"10.77.1.99","NetMask":"255.255.255.0",)"
    R"("NetGateWay":"10.77.1.254","NetDNS1":"","NetDNS2":""}})";

int flood(const char* ip, const char* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (fd < 0 || inet_pton(AF_INET, ip, &to.sin_addr) != 1) return 1;

    std::mt19937 random(9);
    std::vector<std::string> payloads(kBatch, kAnswer);
    for (size_t i = 0; i < payloads.size(); i += 10) {
        payloads[i].assign(1 + random() % 1024, '\0');
        for (char& byte : payloads[i]) byte = static_cast<char>(random());
    }
    std::vector<iovec> pieces(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        pieces[i] = {payloads[i].data(), payloads[i].size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof(to);
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    long sent = 0;
    const auto start = Clock::now();
    for (int tick = 0; tick < kFloodSeconds * kTicksPerSecond; ++tick) {
        for (int done = 0; done < kBatch;) {
            const int n = sendmmsg(fd, messages.data() + done, kBatch - done, 0);
            if (n <= 0) break;  // a refused send (nobody listening yet) ends this batch
            done += n;
            sent += n;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(
                                                  (tick + 1) * 1000 / kTicksPerSecond));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  flood: %ld datagrams in %.1f s (%.0f a second)\n", sent, seconds,
                sent / seconds);
    close(fd);
    return 0;
}

// Starts a program; its standard output goes to `output` when given, and nothing of it is shown
// when quiet.
pid_t spawn(const std::vector<std::string>& arguments, bool quiet, const std::string& output = "") {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

bool succeeded(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Peak resident memory (KiB) of one scan, with the flood beside it when flood_from is set;
// negative on failure, or when the flooded scan did not list the flooding device. The scan runs
// under GNU time, whose own child starts from a small process.
long scanPeak(const std::string& tool, const std::string& flood_from) {
    const std::string prefix = "/tmp/kestrine-bench-" + std::to_string(getpid());
    const std::string report = prefix + "-scan-peak";
    const std::string listed = prefix + "-scan-devices";
    const pid_t scan = spawn({"/usr/bin/time", "-f", "%M", "-o", report, tool, "scan",
                              "--family", "rv1109", "--seconds", std::to_string(kScanSeconds),
                              "--rv1109-local-port", std::to_string(kScanPort), "--json"},
                             true, listed);
    pid_t flooder = 0;
    if (!flood_from.empty()) {
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return -1;
        flooder = spawn({"/usr/sbin/ip", "netns", "exec", flood_from, self, "flood", "10.77.1.1",
                         std::to_string(kScanPort)},
                        false);
    }
    const bool flood_ok = flood_from.empty() || succeeded(flooder);
    const bool scan_ok = succeeded(scan);
    long peak = -1;
    std::ifstream(report) >> peak;
    std::stringstream devices;
    devices << std::ifstream(listed).rdbuf();
    std::remove(report.c_str());
    std::remove(listed.c_str());
    const bool heard = flood_from.empty() || devices.str().find("RV-FLOOD-01") != std::string::npos;
    return flood_ok && scan_ok && heard ? peak : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "flood") return flood(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TOOL LAB | flood IP PORT\n", argv[0]);
        return 2;
    }
    const std::string tool = argv[1];
    const long idle = scanPeak(tool, "");
    const long flooded = scanPeak(tool, std::string(argv[2]) + "-seg1");
    if (idle <= 0 || flooded <= 0) {
        std::printf("scan peak memory under a flood: failed\n");
        return 1;
    }
    std::printf(
        "scan peak memory under a flood of %d datagrams a second for %d s: %.1f MiB, idle scan "
        "%.1f MiB: %.2fx (goal <= 1.5x)\n",
        kRate, kFloodSeconds, flooded / 1024.0, idle / 1024.0,
        static_cast<double>(flooded) / static_cast<double>(idle));
    return 0;
}
