// XPing against a peer host: two private network namespaces joined by a veth pair, the test
// thread moved into the first, the peer being the second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Kestrine/platform/IcmpSocket.h"
#include "Kestrine/runtime/IcmpEcho.h"
#include "Kestrine/runtime/XPing.h"
#include "support/NetNamespace.h"
#include "support/PingRecorder.h"

using kestrine::IcmpEcho;
using kestrine::platform::IcmpSocket;
using kestrine::test::NetNamespace;
using kestrine::test::PingRecorder;

namespace {

constexpr const char* kPeer = "10.213.0.2";

class XPingNetnsTest : public testing::Test {
protected:
    // Veth must run before Enter, and Enter must come last, so that every socket XPing opens in a
    // case belongs to the client namespace.
    void SetUp() override {
        ASSERT_TRUE(client_.ok());
        ASSERT_TRUE(peer_.ok());
        ASSERT_TRUE(client_.Veth("kv0", "10.213.0.1/24", peer_, "kv1", std::string(kPeer) + "/24"));
        client_.Enter();
    }

    // Lets every group of the client namespace open ICMP datagram sockets, or none.
    bool AllowDatagramSockets(bool allow) {
        // Any group id from 0 to 2147483647 covers every group. The range "1 0", whose lower bound
        // is above its upper bound, admits none, so datagram ICMP sockets are refused.
        return client_.Run(std::string("sysctl -q -w net.ipv4.ping_group_range='") +
                           (allow ? "0 2147483647" : "1 0") + "'");
    }

    // Their destructors move the thread back and delete both.
    NetNamespace client_{"ping-c"};
    NetNamespace peer_{"ping-p"};
};

// Takes CAP_NET_RAW out of the calling thread's effective set while it lives.
class WithoutRawSockets {
public:
    // capget fills both data words first, so capset writes the permitted and inheritable sets back
    // unchanged. CAP_NET_RAW is below 32, so its bit lives in data_[0]. Only the effective bit is
    // cleared; it stays permitted, which is what lets the destructor raise it again.
    WithoutRawSockets() {
        if (syscall(SYS_capget, &header_, data_) != 0) return;
        saved_ = data_[0].effective;
        data_[0].effective &= ~(1U << CAP_NET_RAW);
        dropped_ = syscall(SYS_capset, &header_, data_) == 0;
    }
    // Restores only when the drop succeeded, so a failed capget or capset leaves the sets
    // untouched.
    ~WithoutRawSockets() {
        if (!dropped_) return;
        data_[0].effective = saved_;
        syscall(SYS_capset, &header_, data_);
    }
    bool dropped() const { return dropped_; }

private:
    // Version 3 with pid 0 makes capget and capset act on the calling thread and use two data
    // words.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data_[2] = {};
    uint32_t saved_ = 0;
    bool dropped_ = false;
};

// ICMP datagram sockets open in this thread's namespace (the kernel lists them here).
int DatagramSocketsOpen() {
    // The list is read through the thread's own network namespace, so only the client namespace's
    // sockets count. Starting at -1 discounts the heading line, and an unreadable file also yields
    // -1.
    std::ifstream list("/proc/thread-self/net/icmp");
    std::string line;
    int count = -1;  // the heading
    while (std::getline(list, line)) ++count;
    return count;
}

// Counts 3 give four requests. A fresh namespace's default TTL of 64 and the 32-byte payload come
// back in every reply.
TEST_F(XPingNetnsTest, PeerAnswersEveryRequest) {
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    ASSERT_TRUE(ping.Init(kPeer, 1000, 3));
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished());
    ping.Wait();

    EXPECT_EQ(ping.SendPacketNums(), 4);
    EXPECT_EQ(ping.RecvPacketNums(), 4);
    EXPECT_EQ(ping.LossPacketPercent(), 0);
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 4u);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.ip, kPeer);
        EXPECT_EQ(reply.ttl, 64);
        EXPECT_EQ(reply.bytes, 32);
    }
}

// The nft counter increments on each echo request and drops it when the value mod 4 is 0, which is
// the first of the four. The short 300 ms timeout keeps the lost request's wait brief.
TEST_F(XPingNetnsTest, DroppedRequestsCountAsLoss) {
    // The peer drops the first echo request of every four.
    ASSERT_TRUE(peer_.Run("nft add table inet kping"));
    ASSERT_TRUE(
        peer_.Run("nft add chain inet kping input "
                  "'{ type filter hook input priority 0; policy accept; }'"));
    ASSERT_TRUE(
        peer_.Run("nft add rule inet kping input "
                  "icmp type echo-request numgen inc mod 4 0 drop"));
    // Read before the run, so replies are expected at first + 1 to first + 3 after the first
    // request is dropped.
    const uint16_t first = XPing::SequenceNumber;
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    ASSERT_TRUE(ping.Init(kPeer, 300, 3));
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished());
    ping.Wait();

    EXPECT_EQ(ping.SendPacketNums(), 4);
    EXPECT_EQ(ping.RecvPacketNums(), 3);
    EXPECT_EQ(ping.LossPacketNums(), 1);
    EXPECT_EQ(ping.LossPacketPercent(), 25);
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 3u);
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].seq, static_cast<uint16_t>(first + 1 + i));
    }
}

// The capability is gone only while Init runs, so XPing must fall back to a datagram socket, which
// shows as one more entry in the list. Start runs after the capability is restored and keeps using
// that socket.
TEST_F(XPingNetnsTest, DatagramSocketStandsInWhenRawOnesAreRefused) {
    ASSERT_TRUE(AllowDatagramSockets(true));
    const int before = DatagramSocketsOpen();
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    {
        WithoutRawSockets unprivileged;
        ASSERT_TRUE(unprivileged.dropped());
        ASSERT_TRUE(ping.Init(kPeer, 1000, 1));
    }
    EXPECT_EQ(DatagramSocketsOpen(), before + 1);
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished());
    ping.Wait();

    EXPECT_EQ(ping.SendPacketNums(), 2);
    EXPECT_EQ(ping.RecvPacketNums(), 2);
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.ip, kPeer);
        EXPECT_EQ(reply.ttl, 64);
        EXPECT_EQ(reply.bytes, 32);
    }
}

// With raw sockets refused and the group range empty, Init fails. Start then reports finish once
// and sends nothing.
TEST_F(XPingNetnsTest, InitFailsWithoutAnyIcmpSocket) {
    ASSERT_TRUE(AllowDatagramSockets(false));
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    {
        WithoutRawSockets unprivileged;
        ASSERT_TRUE(unprivileged.dropped());
        EXPECT_FALSE(ping.Init(kPeer, 1000, 1));
    }
    ping.Start();
    EXPECT_EQ(recorder.finishes(), 1);
    EXPECT_EQ(ping.SendPacketNums(), 0);
}

// On a datagram socket the kernel replaces the identifier, so replies are matched against
// sock.identifier(own) and parsed without an IP header. The receive loop allows up to 50 tries of
// 100 ms each.
TEST_F(XPingNetnsTest, KernelOwnsTheIdentifierOfADatagramSocket) {
    ASSERT_TRUE(AllowDatagramSockets(true));
    IcmpSocket sock;
    ASSERT_TRUE(sock.Open(IcmpSocket::Kind::kDatagram));
    ASSERT_TRUE(sock.PrepareReceive());
    EXPECT_FALSE(sock.has_ip_header());

    const uint16_t own = 0x4242;
    const uint16_t identifier = sock.identifier(own);
    uint8_t request[IcmpEcho::kRequestSize];
    IcmpEcho::BuildRequest(own, 9, request);
    in_addr peer{};
    inet_aton(kPeer, &peer);
    ASSERT_EQ(sock.SendTo(request, sizeof(request), peer), static_cast<int>(sizeof(request)));

    uint8_t buffer[256];
    sockaddr_in from{};
    int ttl = -1;
    int received = 0;
    for (int i = 0; i < 50 && received == 0; ++i) {
        received = sock.Receive(buffer, sizeof(buffer), 100, &from, &ttl);
    }
    ASSERT_GT(received, 0);
    IcmpEcho::Reply reply;
    EXPECT_EQ(
        IcmpEcho::ParseReply(buffer, static_cast<size_t>(received), false, identifier, 9, &reply),
        IcmpEcho::Verdict::kAccepted);
    EXPECT_EQ(ttl, 64);
    EXPECT_STREQ(inet_ntoa(from.sin_addr), kPeer);
}

}  // namespace
