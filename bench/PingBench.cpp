// `kestrine ping` against iputils ping, run side by side in the same private network namespace:
// the median round-trip time to 127.0.0.1 and to a peer namespace behind a veth pair (with raw
// and with datagram ICMP sockets), and the loss both report under the same firewall rule, which
// drops one echo request in four. Needs root for the namespaces; all traffic stays inside them.
//
// kestrine-bench-ping [PATH-TO-kestrine]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int kRttCount = 10;
constexpr int kLossCount = 8;
constexpr const char* kPeer = "10.213.0.2";
// Every run ends by itself; this bounds a run that does not.
constexpr const char* kLimit = "timeout 120 ";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// A client namespace where the tools run and a peer namespace joined to it by a veth pair;
// both are deleted again on destruction.
class Namespaces {
public:
    Namespaces() {
        const std::string id = std::to_string(getpid());
        client = "kbench" + id + "c";
        peer = "kbench" + id + "p";
        ok = sh("ip netns add " + client) && sh("ip netns add " + peer) &&
             sh("ip -n " + client + " link add kb0 type veth peer name kb1 netns " + peer) &&
             sh("ip -n " + client + " addr add 10.213.0.1/24 dev kb0") &&
             sh("ip -n " + peer + " addr add " + kPeer + "/24 dev kb1") &&
             sh("ip -n " + client + " link set lo up") && sh("ip -n " + peer + " link set lo up") &&
             sh("ip -n " + client + " link set kb0 up") &&
             sh("ip -n " + peer + " link set kb1 up") &&
             sh("ip netns exec " + client +
                " sysctl -q -w net.ipv4.ping_group_range='0 2147483647'");
    }
    ~Namespaces() {
        sh("ip netns del " + peer + " 2>/dev/null");
        sh("ip netns del " + client + " 2>/dev/null");
    }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    std::string InClient(const std::string& command) const {
        return kLimit + ("ip netns exec " + client + " " + command);
    }

    // A fresh drop rule (its counter starts again) where the target's echo requests arrive.
    bool DropOneInFour(const std::string& target) const {
        const std::string ns = target == kPeer ? peer : client;
        return sh(
            "printf 'table inet kbench {\\n chain input {\\n"
            "  type filter hook input priority 0; policy accept;\\n"
            "  icmp type echo-request numgen inc mod 4 0 drop\\n }\\n}\\n'"
            " | ip netns exec " +
            ns + " sh -c 'nft delete table inet kbench 2>/dev/null; nft -f -'");
    }
    void RemoveDrops() const {
        for (const std::string& ns : {client, peer}) {
            sh("ip netns exec " + ns + " nft delete table inet kbench 2>/dev/null");
        }
    }

    std::string client;
    std::string peer;
    bool ok = false;
};

// Commands started together and read to their end afterwards; their output is small enough to
// wait in the pipes.
class Runs {
public:
    size_t Start(const std::string& command) {
        pipes_.push_back(popen((command + " 2>&1").c_str(), "r"));
        return pipes_.size() - 1;
    }
    std::vector<std::string> Finish() {
        std::vector<std::string> outputs;
        for (FILE* pipe : pipes_) {
            std::string out;
            if (pipe != nullptr) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
                pclose(pipe);
            }
            outputs.push_back(out);
        }
        pipes_.clear();
        return outputs;
    }

private:
    std::vector<FILE*> pipes_;
};

std::vector<double> times(const std::string& output) {
    static const std::regex pattern("time=([0-9.]+) ms");
    std::vector<double> found;
    for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it) {
        found.push_back(std::stod((*it)[1]));
    }
    return found;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int loss(const std::string& output) {
    std::smatch match;
    static const std::regex pattern("([0-9]+)% packet loss");
    return std::regex_search(output, match, pattern) ? std::stoi(match[1]) : -1;
}

std::string ratio(double ours, double theirs) {
    if (theirs <= 0 || ours < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", ours / theirs);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kestrine = argc > 1 ? argv[1] : KESTRINE_TOOL;
    if (geteuid() != 0) {
        std::fprintf(stderr, "kestrine-bench-ping: needs root for its network namespaces\n");
        return 1;
    }
    if (!sh("command -v ping >/dev/null && command -v nft >/dev/null")) {
        std::fprintf(stderr, "kestrine-bench-ping: needs iputils ping and nft\n");
        return 1;
    }
    Namespaces ns;
    if (!ns.ok) {
        std::fprintf(stderr, "kestrine-bench-ping: cannot set up the namespaces\n");
        return 1;
    }
    const std::string unprivileged = "setpriv --inh-caps=-net_raw --bounding-set=-net_raw ";
    const std::vector<std::string> targets = {"127.0.0.1", kPeer};

    // Round-trip times: everything at once, so that both tools see the same conditions.
    Runs runs;
    const std::string count = " -c " + std::to_string(kRttCount);
    for (const std::string& target : targets) {
        runs.Start(ns.InClient(kestrine + " ping " + target + count));
        runs.Start(ns.InClient(unprivileged + kestrine + " ping " + target + count));
        runs.Start(ns.InClient("ping -n" + count + " " + target));
    }
    const std::vector<std::string> rtt = runs.Finish();

    std::printf("ping round-trip time, %d requests each, median in ms\n", kRttCount);
    std::printf("(kestrine reports whole milliseconds, as its reply record carries them)\n");
    std::printf("%-12s %10s %10s %10s %12s %8s\n", "target", "raw", "datagram", "iputils",
                "difference", "ratio");
    for (size_t t = 0; t < targets.size(); ++t) {
        const auto raw = times(rtt[3 * t]);
        const auto datagram = times(rtt[3 * t + 1]);
        const auto peer = times(rtt[3 * t + 2]);
        const double ours = median(raw);
        const double theirs = median(peer);
        std::printf("%-12s %10.3f %10.3f %10.3f %+12.3f %8s   (replies %zu/%zu/%zu)\n",
                    targets[t].c_str(), ours, median(datagram), theirs, ours - theirs,
                    ratio(ours, theirs).c_str(), raw.size(), datagram.size(), peer.size());
    }

    // Loss: one tool at a time under a fresh rule, both targets side by side.
    const std::string loss_count = " -c " + std::to_string(kLossCount);
    std::vector<std::string> outputs[2];
    for (int tool = 0; tool < 2; ++tool) {
        for (const std::string& target : targets) {
            if (!ns.DropOneInFour(target)) {
                std::fprintf(stderr, "kestrine-bench-ping: cannot install the drop rule\n");
                return 1;
            }
        }
        for (const std::string& target : targets) {
            runs.Start(ns.InClient(tool == 0 ? kestrine + " ping " + target + loss_count + " -W 0.3"
                                             : "ping -n -W 1" + loss_count + " " + target));
        }
        outputs[tool] = runs.Finish();
        ns.RemoveDrops();
    }
    std::printf("\nloss under a rule that drops one echo request in four, %d requests, %%\n",
                kLossCount);
    std::printf("%-12s %10s %10s %8s\n", "target", "kestrine", "iputils", "ratio");
    for (size_t t = 0; t < targets.size(); ++t) {
        const int ours = loss(outputs[0][t]);
        const int theirs = loss(outputs[1][t]);
        std::printf("%-12s %10d %10d %8s\n", targets[t].c_str(), ours, theirs,
                    ratio(ours, theirs).c_str());
    }
    return 0;
}
