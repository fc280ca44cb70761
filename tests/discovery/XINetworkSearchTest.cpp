/*
 * Runs the network searches end to end between two Linux network namespaces: the search runs in
 * the host namespace, and the test plays devices with plain UDP sockets made in the device
 * namespace. Each test configures a search and calls SearchReq, which sends one request per host
 * adapter that has a default gateway. It reads those requests on the device side, answers to the
 * ports they came from, and polls SearchRsp through Collect until the expected answers pile up.
 * Visible exposes udp_servers_ so Collect can poll those sockets and tests can check whether a
 * second request reuses them.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kestrine/discovery/XINetworkSearch.h"
#include "Kestrine/discovery/XRV1109Search.h"
#include "Kestrine/discovery/XVuzo268Search.h"
#include "Kestrine/discovery/XZynqSearch.h"
#include "Kestrine/runtime/XLog.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::test::NetNamespace;
using Answers = std::vector<std::shared_ptr<ts_SearchRspMsg>>;

using kestrine::test::Ipv4Address;

namespace {

// Searches with their endpoints in view.
template <typename Search>
struct Visible : Search {
    using Search::udp_servers_;
};

// One datagram as a device socket saw it: its payload, the sender's dotted address and the
// sender's port in host order.
struct Datagram {
    std::string bytes;
    std::string from;
    uint16_t port = 0;
};

// The host has adapters a1 to a3 with default gateways (metrics 10, 20, 30) and a4 without
// one; each faces interface dN of a device namespace holding 10.6.N.2. A device on a foreign
// subnet, 192.168.200.10, sits behind a1. The test plays the devices with plain sockets.
class XINetworkSearchTest : public testing::Test {
protected:
    // Builds four veth links a1..a4 to d1..d4; only a1 to a3 get default routes, which is what
    // makes a4 the adapter the search must skip.
    void SetUp() override {
        for (int n = 1; n <= 4; ++n) {
            const std::string i = std::to_string(n);
            ASSERT_TRUE(
                host.Veth("a" + i, "10.6." + i + ".1/24", device, "d" + i, "10.6." + i + ".2/24"));
            if (n < 4) {
                ASSERT_TRUE(host.Ip("route add default via 10.6." + i + ".254 dev a" + i +
                                    " metric " + std::to_string(n * 10)));
            }
        }
        // The foreign-subnet address lives on d1, so anything sent from it leaves through d1 and
        // arrives on a1.
        ASSERT_TRUE(device.Ip("addr add 192.168.200.10/24 dev d1"));
        ASSERT_TRUE(host.Run("sysctl -qw net.ipv4.conf.all.rp_filter=0"));
        for (int n = 1; n <= 4; ++n) {
            ASSERT_TRUE(
                host.Run("sysctl -qw net.ipv4.conf.a" + std::to_string(n) + ".rp_filter=0"));
        }
        // The rest of each test, including the search under test, runs in the host namespace;
        // TearDown leaves it again.
        host.Enter();
    }
    void TearDown() override {
        for (int fd : sockets_) close(fd);
        host.Leave();
    }

    // A device socket on port, joined to group on every device interface when group is set.
    int DeviceSocket(uint16_t port, const std::string& group = "",
                     const std::string& bind_ip = "0.0.0.0", const char* interface = nullptr) {
        // A socket belongs to the namespace it is created in, so the process switches to the
        // device namespace only for socket() and then returns. bind and the options below still
        // act on the device-side socket.
        host.Leave();
        device.Enter();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        device.Leave();
        host.Enter();
        sockets_.push_back(fd);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        // The option length 2 fits names such as d1; binding to the interface makes this socket's
        // broadcasts leave there.
        if (interface != nullptr) setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface, 2);
        const sockaddr_in local = Ipv4Address(bind_ip, port);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        // Joining the group on each device address makes a multicast request heard whichever
        // adapter sent it.
        for (int n = 1; !group.empty() && n <= 4; ++n) {
            ip_mreq membership{};
            inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr);
            inet_pton(AF_INET, ("10.6." + std::to_string(n) + ".2").c_str(),
                      &membership.imr_interface);
            EXPECT_EQ(
                setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)), 0);
        }
        return fd;
    }

    // The datagrams that reach fd until `count` came or the wait ends.
    std::vector<Datagram> Receive(int fd, size_t count, int wait_ms = 5000) {
        std::vector<Datagram> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd, POLLIN, 0};
            // The wait left is recomputed each round, so the whole call stays within wait_ms. A
            // timeout, a poll error or a recvfrom error ends it with what came so far.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
            char buf[4096];
            sockaddr_in sender{};
            socklen_t length = sizeof(sender);
            const ssize_t n =
                recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&sender), &length);
            if (n < 0) break;
            char text[INET_ADDRSTRLEN];
            got.push_back({std::string(buf, static_cast<size_t>(n)),
                           inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text)),
                           ntohs(sender.sin_port)});
        }
        return got;
    }

    void Send(int fd, const std::string& bytes, const std::string& ip, uint16_t port) {
        const sockaddr_in to = Ipv4Address(ip, port);
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Polls the search until it holds `count` answers (bounded), waiting on its sockets.
    template <typename Search>
    int Collect(Visible<Search>& search, Answers& answers, size_t count, int wait_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (const auto& server : search.udp_servers_)
                fds.push_back({server->udp->sock(), POLLIN, 0});
            // Waits at most 100 ms for any search socket to become readable, then lets SearchRsp
            // drain them into answers. SearchRsp runs even after a timeout, so the loop ends at
            // the deadline with whatever it has.
            poll(fds.data(), fds.size(), 100);
            search.SearchRsp(answers);
        }
        return static_cast<int>(answers.size());
    }

    // The device address on the link of a host adapter address (10.6.N.1 -> 10.6.N.2).
    static std::string DeviceAddressFacing(const std::string& adapter) {
        return adapter.substr(0, adapter.size() - 1) + "2";
    }

    static std::set<std::string> Sources(const std::vector<Datagram>& datagrams) {
        std::set<std::string> sources;
        // A set drops order and duplicates, so checks compare which address:port pairs sent, not
        // how many times.
        for (const auto& d : datagrams) sources.insert(d.from + ":" + std::to_string(d.port));
        return sources;
    }

    NetNamespace host{"srch-host"};
    NetNamespace device{"srch-dev"};
    std::vector<int> sockets_;
};

// Zynq answers count only when they start with these nine bytes; the next test sends one cut to
// eight bytes to show that part of the prefix is not enough.
const std::string kZynqPrefix("\x49\x60\x6D\x20\x68\x65\x72\x65\x21", 9);

TEST_F(XINetworkSearchTest, EveryAdapterWithAGatewaySendsFromItsOwnPort) {
    const int listener = DeviceSocket(20300, "239.255.20.3");
    Visible<XZynqSearch> search;
    search.set_server_ip("239.255.20.3");
    search.set_server_port(5000);
    search.set_multicast_port(20300);
    search.SearchReq();

    // The source ports are the configured server port plus 0, 1 and 2 for the three adapters with
    // a gateway.
    const std::set<std::string> expected = {"10.6.1.1:5000", "10.6.2.1:5001", "10.6.3.1:5002"};
    // Asks for four with a short wait: a fourth datagram would mean a4 sent too.
    auto first = Receive(listener, 4, 1000);
    EXPECT_EQ(Sources(first), expected) << "a4 has no gateway and must stay silent";
    for (const auto& d : first) EXPECT_EQ(d.bytes, "Come on baby!");
    ASSERT_EQ(search.udp_servers_.size(), 3u);

    // A copy of the shared pointers, so the check below sees whether the second SearchReq kept the
    // same socket objects rather than opening new ones.
    const auto servers = search.udp_servers_;
    search.SearchReq();
    EXPECT_EQ(Sources(Receive(listener, 3)), expected);
    for (size_t i = 0; i < servers.size(); ++i) {
        EXPECT_EQ(search.udp_servers_[i], servers[i]) << "a second request only resends";
    }
}

TEST_F(XINetworkSearchTest, AnswersAccumulateAndOnlyPrefixedOnesCount) {
    const int listener = DeviceSocket(20300, "239.255.20.3");
    Visible<XZynqSearch> search;
    search.set_server_ip("239.255.20.3");
    search.set_server_port(5100);
    search.set_multicast_port(20300);
    search.SearchReq();
    const auto requests = Receive(listener, 3);
    ASSERT_EQ(requests.size(), 3u);

    Answers answers;
    // Nothing has been answered yet, so SearchRsp finds nothing and returns 0 without blocking.
    EXPECT_EQ(search.SearchRsp(answers), 0) << "nothing pending yet, and no waiting";
    Send(listener, kZynqPrefix + "record-1", requests[0].from, requests[0].port);
    // This answer carries only eight of the nine prefix bytes and must not count, so one answer is
    // expected after these two sends.
    Send(listener, kZynqPrefix.substr(0, 8), requests[1].from, requests[1].port);
    EXPECT_EQ(Collect(search, answers, 1), 1);
    Send(listener, kZynqPrefix + "record-2", requests[2].from, requests[2].port);
    EXPECT_EQ(Collect(search, answers, 2), 2) << "answers pile up in the host's vector";
    // The recorded ip is the answering device's own address on the adapter's link, 10.6.N.2.
    EXPECT_STREQ(answers[0]->ip, DeviceAddressFacing(requests[0].from).c_str());
    EXPECT_EQ(std::string(answers[1]->data, static_cast<size_t>(answers[1]->len)),
              kZynqPrefix + "record-2");
    EXPECT_STREQ(answers[1]->ip, DeviceAddressFacing(requests[2].from).c_str());
}

TEST_F(XINetworkSearchTest, MissingSettingsSendNothing) {
    const int listener = DeviceSocket(20300, "239.255.20.3");
    // Logging is set to debug before stderr is captured, so the message checked below is not
    // filtered out.
    XLog::set_log_level(XLOG_DEBUG);
    Visible<XZynqSearch> search;
    search.set_server_port(5200);
    search.set_multicast_port(20300);
    testing::internal::CaptureStderr();
    search.SearchReq();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::HasSubstr("search requst info error--server ip: , server port: "
                                        "5200, multicast port: 20300"));
    // Without a server ip no socket is opened and nothing is sent.
    EXPECT_TRUE(search.udp_servers_.empty());
    EXPECT_TRUE(Receive(listener, 1, 200).empty());

    // The setter keeps at most 15 characters, the length of the longest dotted IPv4 address, and
    // drops the rest.
    search.set_server_ip("239.255.20.3.too.long.to.keep");
    EXPECT_STREQ(search.server_ip(), "239.255.20.3.to");
}

TEST_F(XINetworkSearchTest, MulticastAnswersOfRV1109AreFound) {
    const int listener = DeviceSocket(11090, "239.255.11.9");
    Visible<XRV1109Search> search;
    search.set_server_ip("239.255.11.9");
    search.set_server_port(5300);
    search.set_multicast_port(11090);
    search.SearchReq();
    const auto requests = Receive(listener, 3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].bytes.find("\"Cmd\" : \"Discovery\""), std::string::npos);

    // Answer to the group at the requester's port, out of the interface it came in on.
    const std::string match = R"({"Cmd":"DiscoveryMatch","Content":{"NetIP":"10.6.1.2"}})";
    // IP_MULTICAST_IF picks d1's address, so the group answers leave through d1 and reach a1's
    // socket.
    in_addr out_if{};
    inet_pton(AF_INET, "10.6.1.2", &out_if);
    setsockopt(listener, IPPROTO_IP, IP_MULTICAST_IF, &out_if, sizeof(out_if));
    // The answers go to the group at the port that the a1 request came from.
    uint16_t port_a1 = 0;
    for (const auto& r : requests) {
        if (r.from == "10.6.1.1") port_a1 = r.port;
    }
    // Lower case, a trailing space in Cmd, text that is not JSON and a 1024-deep array must all be
    // ignored without ending the search; only the exact DiscoveryMatch answer counts.
    Send(listener, R"({"Cmd":"discoverymatch"})", "239.255.11.9", port_a1);
    Send(listener, R"({"Cmd":"DiscoveryMatch "})", "239.255.11.9", port_a1);
    Send(listener, "not json", "239.255.11.9", port_a1);
    // One datagram nested past the reader's limit once ended the whole process.
    Send(listener, std::string(1024, '['), "239.255.11.9", port_a1);
    Send(listener, match, "239.255.11.9", port_a1);
    Answers answers;
    EXPECT_EQ(Collect(search, answers, 1), 1);
    ASSERT_EQ(answers.size(), 1u);
    // The stored data reads as NUL-terminated text, and len matches the text length.
    EXPECT_EQ(std::string(answers[0]->data), match);
    EXPECT_EQ(answers[0]->len, static_cast<int>(match.size()));
}

TEST_F(XINetworkSearchTest, Vuzo268BroadcastsAndReassemblesAnswers) {
    std::vector<int> ports;
    for (uint16_t port : {9985, 9981, 9983}) ports.push_back(DeviceSocket(port));
    Visible<XVuzo268Search> search;
    // Vuzo268 sends to the limited broadcast address rather than a group, so the device sockets
    // join nothing.
    search.set_server_ip("255.255.255.255");
    search.set_server_port(6000);
    search.SearchReq();

    // Each adapter's request reaches all three ports, with its own local port in bytes 12-13.
    std::vector<Datagram> at_9985 = Receive(ports[0], 3);
    ASSERT_EQ(at_9985.size(), 3u);
    for (int fd : {ports[1], ports[2]}) EXPECT_EQ(Receive(fd, 3).size(), 3u);
    for (const auto& d : at_9985) {
        ASSERT_EQ(d.bytes.size(), 32u);
        // Rebuilds the port from bytes 12 and 13, low byte first, and matches it with the source
        // port the socket saw.
        const uint16_t carried = static_cast<uint16_t>(static_cast<uint8_t>(d.bytes[12]) |
                                                       static_cast<uint8_t>(d.bytes[13]) << 8);
        EXPECT_EQ(carried, d.port) << d.from;
        if (d.from == "10.6.1.1") {
            EXPECT_EQ(d.bytes.substr(12, 2), std::string("\x70\x17", 2));
        }
    }

    // A device on a foreign subnet behind a1 answers by broadcast, in pieces.
    const int foreign = DeviceSocket(9999, "", "192.168.200.10", "d1");
    // The record starts with 0xFD 0xBA, the identify bytes that the Vuzo268 parser accepts.
    std::string record(148, '\0');
    record[0] = static_cast<char>(0xFD);
    record[1] = static_cast<char>(0xBA);
    // 100 + 28 bytes make one 128-byte short record only once both pieces are held; the full
    // 148-byte datagram then gives a long record.
    Send(foreign, record.substr(0, 100), "255.255.255.255", 6000);
    Answers answers;
    // A 300 ms wait is enough to show that half a record gives nothing, without slowing the test.
    EXPECT_EQ(Collect(search, answers, 1, 300), 0) << "the first piece alone makes no record";
    Send(foreign, record.substr(100, 28), "255.255.255.255", 6000);
    EXPECT_EQ(Collect(search, answers, 1), 1);
    Send(foreign, record, "255.255.255.255", 6000);
    EXPECT_EQ(Collect(search, answers, 2), 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->len, 128);
    EXPECT_EQ(answers[1]->len, 148);
    // The ip is the sender's own address even on a foreign subnet, not one derived from the
    // adapter.
    EXPECT_STREQ(answers[1]->ip, "192.168.200.10");
}

}  // namespace
