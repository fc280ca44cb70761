// ONVIF discovery end to end: the search and our ONVIF client library on the host side of a veth
// pair, simulated cameras answering WS-Discovery on the other side. Both sides are namespaces
// made for the test; no probe leaves through this machine's own interfaces.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "Kestrine/devices/XOnvifSearchTask.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "OnvifDiscoveryResponder.h"
#include "WsDiscovery.h"
#include "support/NetNamespace.h"
#include "support/Waiter.h"

using kestrine::devsim::OnvifDiscoveryResponder;
using kestrine::test::NetNamespace;
using kestrine::test::Waiter;
using Fault = OnvifDiscoveryResponder::Fault;

namespace {

// Shared by the search callback and the test. Lines are appended only inside waiter.Update, so a
// test blocked in waiter.WaitFor wakes on each new line even when the search reports from a pool
// worker.
struct Found {
    Waiter waiter;
    std::vector<std::string> lines;
};

// Matches the callback signature given to set_cb; user is the Found passed there. A report "abc"
// arrives with length 4, so the line keeps 3 characters, and a length of 0 or less gives an empty
// line. The strlen check fails if the zero is not exactly at length - 1.
void collect(const char* data, int length, void* user) {
    auto* found = static_cast<Found*>(user);
    // The length counts the terminating zero.
    const std::string line(data, static_cast<size_t>(std::max(length - 1, 0)));
    EXPECT_EQ(std::strlen(data), line.size());
    found->waiter.Update([&] { found->lines.push_back(line); });
}

std::string url(const std::string& address) {
    return "http://" + address + ":8080/onvif/device_service";
}

// Sits on the cameras' link and answers each probe with noise: bytes that are no XML, an answer
// to somebody else's probe, and a match that names nothing.
class NoisyDevice {
public:
    // A socket belongs to the network namespace it was created in, so only socket() needs to run
    // inside ns. The bind and multicast join after Leave still act on the cameras' link.
    explicit NoisyDevice(NetNamespace& ns) {
        ns.Enter();
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ns.Leave();
        const int on = 1;
        // Lets this socket bind port 3702 beside other sockets in the namespace that use the same
        // port.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Bound to every address on the WS-Discovery port, so both multicast probes and unicast
        // datagrams arrive.
        local.sin_port = htons(3702);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        ip_mreqn membership{};
        inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        inet_pton(AF_INET, "10.9.0.4", &membership.imr_address);
        EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)),
                  0);
        // Started last, after fd_ is bound and joined, because run reads fd_ from the new thread.
        thread_ = std::thread([this] { run(); });
    }
    // Joins before closing, so run never polls a closed descriptor. This also means the destructor
    // can block for up to the five seconds run allows.
    ~NoisyDevice() {
        thread_.join();
        close(fd_);
    }

private:
    // Bounded: the three probes of one detection, or five seconds.
    void run() {
        // Another responder's reply to a probe with message id uuid:x. Its answer relates to a
        // message the search never sent.
        OnvifDiscoveryResponder::Options options;
        options.xaddrs = url("10.9.0.4");
        OnvifDiscoveryResponder other(options);
        const std::string stale = other.Answer(palisade::ProbeMessage("uuid:x"), "", 0).at(0);
        // A ProbeMatch that carries only Scopes, with no XAddrs or endpoint reference.
        const std::string empty_match =
            "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
            "<ProbeMatches><ProbeMatch><Scopes>onvif://x</Scopes></ProbeMatch></ProbeMatches>"
            "</e:Body></e:Envelope>";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Only received datagrams count as probes. The 100 ms poll timeout makes the loop check
        // the deadline at least that often, even when nothing arrives.
        for (int probes = 0; probes < 3 && std::chrono::steady_clock::now() < deadline;) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or poll error goes round again without counting a probe.
            if (poll(&p, 1, 100) != 1) continue;
            char buffer[4096];
            sockaddr_in sender{};
            socklen_t size = sizeof(sender);
            if (recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender),
                         &size) <= 0) {
                continue;
            }
            ++probes;
            // All three noise replies go back by unicast to the probe's sender address and port,
            // the same way a camera answers.
            for (const std::string& noise :
                 {std::string("\x01\x02 not xml <<"), stale, empty_match}) {
                sendto(fd_, noise.data(), noise.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                       sizeof(sender));
            }
        }
    }

    int fd_ = -1;
    std::thread thread_;
};

// The host's adapter h0 (10.9.0.1, with a default gateway) faces the cameras' namespace, whose
// interface c0 holds 10.9.0.2 to 10.9.0.4.
class XOnvifSearchTaskNetnsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Veth("h0", "10.9.0.1/24", cameras, "c0", "10.9.0.2/24"));
        ASSERT_TRUE(cameras.Ip("addr add 10.9.0.3/24 dev c0"));
        ASSERT_TRUE(cameras.Ip("addr add 10.9.0.4/24 dev c0"));
        ASSERT_TRUE(host.Ip("route add default via 10.9.0.254 dev h0"));
        // Points the client at the real ONVIF library, unlike XOnvifSearchTaskTest, which loads a
        // fake one.
        XOnvifProtocol::set_palisade_path(KESTRINE_PALISADE_PATH);
    }
    // Returns this thread to its own namespace even when an ASSERT left a test while it was still
    // inside host.
    void TearDown() override { host.Leave(); }

    // A camera's responder at address in ns, answering with its device service URL.
    std::unique_ptr<OnvifDiscoveryResponder> Camera(NetNamespace& ns, const std::string& address,
                                                    Fault fault = Fault::None,
                                                    const std::string& endpoint = "") {
        // The responder is started inside ns so its sockets live on the cameras' side. Its
        // options, as later read by Line, give the expected report.
        OnvifDiscoveryResponder::Options options;
        options.address = address;
        options.endpoint = endpoint;
        options.xaddrs = url(address);
        options.fault = fault;
        auto responder = std::make_unique<OnvifDiscoveryResponder>(options);
        ns.Enter();
        std::string error;
        EXPECT_TRUE(responder->Start(&error)) << error;
        ns.Leave();
        return responder;
    }

    // One search on the host side, run on this thread; the lines it reported.
    std::vector<std::string> Search() {
        // Init runs the whole detection on this thread and calls collect before it returns, so
        // found.lines is complete afterwards. Entering host makes the search enumerate h0, and h1
        // where it exists.
        Found found;
        host.Enter();
        XOnvifSearchTask::Get()->set_cb(collect, &found);
        EXPECT_TRUE(XOnvifSearchTask::Get()->Init());
        host.Leave();
        return found.lines;
    }

    // The exact text the search is expected to report for one camera: address, then the labelled
    // xaddrs, endpoint and scopes.
    static std::string Line(const OnvifDiscoveryResponder& camera) {
        const auto& options = camera.options();
        return options.address + " xaddrs=" + options.xaddrs + " endpoint=" + options.endpoint +
               " scopes=" + options.scopes;
    }

    NetNamespace host{"ovd-host"};
    NetNamespace cameras{"ovd-cams"};
};

// The camera answers all three probes, yet the search reports it only once.
TEST_F(XOnvifSearchTaskNetnsTest, FindsACameraOnceThoughItAnswersEveryProbe) {
    auto camera = Camera(cameras, "10.9.0.2");
    EXPECT_EQ(Search(), std::vector<std::string>{Line(*camera)});

    // The probe was repeated, always the same one, from the adapter's address.
    ASSERT_TRUE(camera->WaitForProbes(3, std::chrono::seconds(5)));
    // The responder records each probe it received: sender, message id, types and whether it
    // answered.
    const auto probes = camera->probes();
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.from, "10.9.0.1");
        EXPECT_EQ(probe.message_id, probes[0].message_id);
        EXPECT_EQ(probe.types, "dn:NetworkVideoTransmitter");
        EXPECT_TRUE(probe.answered);
    }
}

// Each case builds its own camera inside the loop body, so the previous one is destroyed before
// the next starts on the same address.
TEST_F(XOnvifSearchTaskNetnsTest, CamerasThatMisbehave) {
    struct Case {
        Fault fault;
        bool found;
    } cases[] = {
        {Fault::Duplicate, true},  // answers twice to each probe: listed once
        {Fault::SkipFirst, true},  // drops the first probe: the repetition finds it
        {Fault::Silent, false},
        {Fault::Malformed, false},
    };
    for (const Case& c : cases) {
        // Traces the numeric fault value so a failure names its case.
        SCOPED_TRACE(static_cast<int>(c.fault));
        auto camera = Camera(cameras, "10.9.0.2", c.fault);
        const auto lines = Search();
        if (c.found) {
            EXPECT_EQ(lines, std::vector<std::string>{Line(*camera)});
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Even a silent or malformed camera must have received all three probes, so the search
        // sends them whatever the answers are.
        EXPECT_TRUE(camera->WaitForProbes(3, std::chrono::seconds(5)));
    }
}

// The two cameras share one endpoint address but still give two lines, so the search does not
// collapse answers by endpoint alone.
TEST_F(XOnvifSearchTaskNetnsTest, SeveralCamerasAmidNoise) {
    auto first = Camera(cameras, "10.9.0.2");
    // Units flashed from one image share their endpoint address; they are still two cameras.
    auto second = Camera(cameras, "10.9.0.3", Fault::None, first->options().endpoint);
    std::vector<std::string> lines;
    {
        // The block bounds the noise device: its destructor joins the responder thread before the
        // lines are compared.
        NoisyDevice noise(cameras);
        lines = Search();
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{Line(*first), Line(*second)}));
}

// A second adapter h1 leads to another namespace with its own gateway, so the search counts both
// adapters.
TEST_F(XOnvifSearchTaskNetnsTest, EachAdapterProbesItsOwnNetwork) {
    NetNamespace others{"ovd-cams2"};
    ASSERT_TRUE(host.Veth("h1", "10.9.1.1/24", others, "c1", "10.9.1.2/24"));
    ASSERT_TRUE(host.Ip("route add default via 10.9.1.254 dev h1 metric 50"));
    auto near = Camera(cameras, "10.9.0.2");
    auto far = Camera(others, "10.9.1.2");

    // The comparison is not sorted: h0's camera must be reported before h1's.
    EXPECT_EQ(Search(), (std::vector<std::string>{Line(*near), Line(*far)}));
    ASSERT_TRUE(far->WaitForProbes(3, std::chrono::seconds(5)));
    for (const auto& camera : {near.get(), far.get()}) {
        const auto probes = camera->probes();
        ASSERT_EQ(probes.size(), 3u) << camera->options().address;
        for (const auto& probe : probes) {
            // Each camera heard probes only from its own adapter's address, so every probe went
            // out of one adapter into its own network.
            EXPECT_EQ(probe.from, camera == near.get() ? "10.9.0.1" : "10.9.1.1");
        }
    }
}

// The simulator as a process in the cameras' namespace, found by the search on a worker of the
// pool and then controlled at the address it advertised.
TEST_F(XOnvifSearchTaskNetnsTest, FoundCameraCanBeControlled) {
    // The child's stdout goes into this pipe, so the parent can wait for the simulator's startup
    // lines.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        const std::string command = "exec ip netns exec " + cameras.name() + " " + KESTRINE_DEVSIM +
                                    " onvif --address 10.9.0.2 --port 8080 --discovery "
                                    "--discovery-fault skip-first --seconds 60";
        // Both the shell and ip netns exec replace themselves, so pid ends up as the simulator
        // process and the later SIGTERM reaches it.
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end, so fgets sees end of file if the child exits
    // before printing.
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    char first[512] = {};
    char second[512] = {};
    // The two startup lines show that the HTTP service and discovery are both up before any probe
    // is sent. If either is missing, the search is skipped and the line-count check below fails.
    const bool started = fgets(first, sizeof(first), output) != nullptr &&
                         fgets(second, sizeof(second), output) != nullptr;
    fclose(output);

    Found found;
    if (started) {
        EXPECT_EQ(std::string(first), "onvif listening on " + url("10.9.0.2") + " fault none\n");
        EXPECT_EQ(
            std::string(second).rfind("onvif discovery on 10.9.0.2:3702 endpoint urn:uuid:", 0), 0u)
            << second;
        // Entering host before XThreadPool::Init means the worker thread is created in, and
        // inherits, the host namespace. Its probes therefore leave through h0.
        host.Enter();
        XThreadPool::Get()->Init(1);
        XOnvifSearchTask::Get()->set_cb(collect, &found);
        // StarSearch runs the search on the worker. The skip-first fault means only a repeated
        // probe can find the simulator within the ten-second wait.
        XOnvifSearchTask::Get()->StarSearch();
        EXPECT_TRUE(
            found.waiter.WaitFor([&] { return !found.lines.empty(); }, std::chrono::seconds(10)));
    }
    // Copies the lines under the waiter, since the worker may still be reporting.
    const std::vector<std::string> lines = found.waiter.Read([&] { return found.lines; });
    if (lines.size() == 1) {
        const std::string& line = lines[0];
        const size_t at = line.find("xaddrs=") + 7;
        const std::string address = line.substr(at, line.find(' ', at) - at);
        EXPECT_EQ(address, url("10.9.0.2"));
        // The client is given the found address and test credentials. Each copy leaves the last
        // byte of its field for a terminator.
        ts_InitInfo info;
        std::strncpy(info.address, address.c_str(), sizeof(info.address) - 1);
        std::strncpy(info.user, "admin", sizeof(info.user) - 1);
        std::strncpy(info.password, "secret", sizeof(info.password) - 1);
        XOnvifProtocol::Get()->Init(info);
        // A non-null result shows that the simulator answered at the address it advertised.
        EXPECT_NE(XOnvifProtocol::Get()->GetImagingSettings(), nullptr);
        XOnvifProtocol::Get()->Destroy();
    } else {
        ADD_FAILURE() << "found " << lines.size() << " cameras";
    }
    // Stops the simulator before its 60 seconds run out, and reaps it.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace
