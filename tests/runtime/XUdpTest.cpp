/*
 * Tests XUdp inside two network namespaces joined by a veth link, with a peer socket in the device
 * namespace that sends to, or receives from, the endpoint under test. SetUp builds the link and
 * routes, then enters the host namespace, so every XUdp socket a test makes lives there; TearDown
 * closes the peer and leaves. Receive polls with a 5 s limit before calling RecvFrom, since
 * RecvFrom returns -1 at once when nothing is pending.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Kestrine/runtime/XUdp.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::test::NetNamespace;

using kestrine::test::Ipv4Address;

namespace {

// The host side has adapter u1 (10.5.1.1/24, gateway 10.5.1.254) facing a device namespace
// that holds 10.5.1.2/24 and an address on a foreign subnet, 192.168.99.5/24.
class XUdpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Veth("u1", "10.5.1.1/24", device, "d1", "10.5.1.2/24"));
        ASSERT_TRUE(device.Ip("addr add 192.168.99.5/24 dev d1"));
        ASSERT_TRUE(host.Ip("route add default via 10.5.1.254 dev u1"));
        // Gives the device a route for multicast, so its sends to a group address leave through
        // d1.
        ASSERT_TRUE(device.Ip("route add 224.0.0.0/4 dev d1"));
        ASSERT_TRUE(
            host.Run("sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.u1.rp_filter=0"));
        host.Enter();
    }
    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        host.Leave();
    }

    // A socket of the device namespace bound to ip:port.
    int Peer(const std::string& ip, uint16_t port) {
        // Created inside the device namespace, the socket stays there after the thread returns to
        // the host namespace, and the options and bind below still apply to it.
        device.Enter();
        peer_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        device.Leave();
        host.Enter();
        int on = 1;
        setsockopt(peer_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        // Length 2 is the interface name without its terminator; it ties the peer's sends,
        // broadcasts included, to d1.
        setsockopt(peer_, SOL_SOCKET, SO_BINDTODEVICE, "d1", 2);
        const sockaddr_in local = Ipv4Address(ip, port);
        EXPECT_EQ(bind(peer_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        return peer_;
    }

    void PeerSend(const std::string& bytes, const std::string& ip, uint16_t port) {
        const sockaddr_in to = Ipv4Address(ip, port);
        ASSERT_EQ(sendto(peer_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Waits (bounded) for a datagram on the endpoint; its bytes, the sender in from.
    std::string Receive(XUdp& udp, std::string& from) {
        pollfd p{udp.sock(), POLLIN, 0};
        // Gives empty text when nothing arrives within 5 s.
        if (poll(&p, 1, 5000) != 1) return {};
        char buf[2048];
        uint16_t port = 0;
        const int count = udp.RecvFrom(buf, from, port);
        return count > 0 ? std::string(buf, static_cast<size_t>(count)) : std::string();
    }

    NetNamespace host{"udp-host"};
    NetNamespace device{"udp-dev"};
    int peer_ = -1;
};

TEST_F(XUdpTest, EndpointOfAnAdapterHearsUnicastBroadcastAndMulticast) {
    XUdp udp;
    ASSERT_TRUE(udp.Bind("10.5.1.1", 5000, true));
    EXPECT_TRUE(udp.Bind("10.5.1.1", 5999, true)) << "a bound endpoint stays as it is";
    ASSERT_EQ(udp.JoinMulticastGroup("10.5.1.1", "239.1.2.3"), 0);
    Peer("192.168.99.5", 7000);

    struct Case {
        const char* name;
        const char* to;
    };
    for (const Case& c :
         {Case{"unicast", "10.5.1.1"}, Case{"broadcast from a foreign subnet", "255.255.255.255"},
          Case{"multicast", "239.1.2.3"}}) {
        SCOPED_TRACE(c.name);
        PeerSend(c.name, c.to, 5000);
        std::string from;
        EXPECT_EQ(Receive(udp, from), c.name);
        // from holds INET_ADDRSTRLEN (16) characters, the address followed by zero padding, so the
        // C-string comparison sees only the address.
        EXPECT_EQ(from.size(), 16u);
        EXPECT_STREQ(from.c_str(), "192.168.99.5");
    }
    char buf[1024];
    std::string from;
    uint16_t port = 0;
    EXPECT_EQ(udp.RecvFrom(buf, from, port), -1) << "nothing pending: no wait";
    udp.Close();
}

TEST_F(XUdpTest, SendsLeaveWithTheAdapterAddress) {
    XUdp udp;
    ASSERT_TRUE(udp.Bind("10.5.1.1", 5001, true));
    // Bound to any address so the peer hears both the broadcast and the unicast.
    const int peer = Peer("0.0.0.0", 9985);
    for (const char* to : {"255.255.255.255", "10.5.1.2"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(udp.SendTo("hi", 2, to, 9985), 2);
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        sockaddr_in sender{};
        socklen_t length = sizeof(sender);
        char buf[16];
        ASSERT_EQ(
            recvfrom(peer, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&sender), &length), 2);
        char text[INET_ADDRSTRLEN];
        // The source is the adapter address the endpoint was bound to, and the source port is
        // 5001.
        EXPECT_STREQ(inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text)), "10.5.1.1");
        EXPECT_EQ(ntohs(sender.sin_port), 5001);
    }
    udp.Close();
}

TEST_F(XUdpTest, LongDatagramsAreCutAndBadArgumentsRefused) {
    XUdp udp;
    std::string from;
    uint16_t port = 0;
    char buf[2048];
    // Before Bind, the calls return -1 or false, and text that is no address makes Bind fail.
    EXPECT_EQ(udp.RecvFrom(buf, from, port), -1) << "no socket yet";
    EXPECT_EQ(udp.SendTo("x", 1, "10.5.1.2", 1), -1);
    EXPECT_EQ(udp.JoinMulticastGroup("10.5.1.1", "239.1.2.3"), -1);
    EXPECT_FALSE(udp.Bind("not an address", 5002, false));

    ASSERT_TRUE(udp.Bind("10.5.1.1", 5002, false));
    // Empty text as destination or group is refused with -1.
    EXPECT_EQ(udp.SendTo("x", 1, "", 1), -1);
    EXPECT_EQ(udp.JoinMulticastGroup("10.5.1.1", ""), -1);
    Peer("10.5.1.2", 7001);
    PeerSend(std::string(1500, 'z'), "10.5.1.1", 5002);
    // The 1500-byte datagram arrives cut to 1024 bytes even though buf holds 2048.
    EXPECT_EQ(Receive(udp, from).size(), 1024u);
    udp.Close();
}

}  // namespace
