/*
 * Drives an XServiceClient subclass over UDP between two network namespaces: the client runs on
 * the thread pool's single worker inside the host namespace, while the test's own socket sits on
 * the peer address in the device namespace. Greeter reports every callback into Outcome through
 * Waiter, and the test waits on those reports, since the callbacks run on the worker thread.
 * Clients are created with new and never deleted by the test. Outcome::deleted, set in the
 * destructor, is how a case learns that the library ended a client.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Kestrine/runtime/XServiceClient.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "support/NetNamespace.h"
#include "support/Waiter.h"

using kestrine::test::NetNamespace;
using kestrine::test::Waiter;

namespace {

// Written from the worker thread inside waiter.Update and read by the test through WaitFor.
struct Outcome {
    Waiter waiter;
    bool deleted = false;
    int writes = 0;
    bool empty_send_refused = false;
    std::vector<std::string> datagrams;
};

// Greets the peer when first writable, records what it hears and closes itself on "bye".
class Greeter : public XServiceClient {
public:
    explicit Greeter(Outcome* outcome) : outcome_(outcome) {}
    // Setting deleted here is the only sign that the library, not the test, destroyed the client.
    ~Greeter() override {
        outcome_->waiter.Update([this] { outcome_->deleted = true; });
    }
    // A zero-length send must be refused, while "hello" goes out. Both results are recorded in one
    // update, so writes and empty_send_refused change together.
    void WriteCallback() override {
        const bool refused = !XServiceClient::WriteCallback("x", 0, kPeer, kPeerPort);
        XServiceClient::WriteCallback("hello", 5, kPeer, kPeerPort);
        outcome_->waiter.Update([&] {
            ++outcome_->writes;
            outcome_->empty_send_refused = refused;
        });
    }
    // Copies exactly count bytes, then closes from inside the callback on "bye", which must still
    // end in deletion.
    void ReadCallback(void* data, int count) override {
        const std::string text(static_cast<const char*>(data), static_cast<size_t>(count));
        outcome_->waiter.Update([&] { outcome_->datagrams.push_back(text); });
        if (text == "bye") Close();
    }
    using XServiceClient::WriteCallback;

    static constexpr const char* kPeer = "10.6.1.2";
    static constexpr uint16_t kPeerPort = 7000;

private:
    Outcome* outcome_;
};

// The host namespace has adapter u1 (10.6.1.1/24, default route through it); the peer sits on
// 10.6.1.2 in a namespace of its own. The pool's worker starts inside the host namespace, once
// per process, so the namespaces serve the whole suite.
class XServiceClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        host = new NetNamespace("svc-host");
        device = new NetNamespace("svc-dev");
        ASSERT_TRUE(host->Veth("u1", "10.6.1.1/24", *device, "d1", "10.6.1.2/24"));
        ASSERT_TRUE(host->Ip("route add default via 10.6.1.254 dev u1"));
        host->Enter();
        XThreadPool::Get()->Init(1);
        host->Leave();
    }
    static void TearDownTestSuite() {
        delete device;
        delete host;
    }

    void SetUp() override {
        device->Enter();
        peer_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        device->Leave();
        host->Enter();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(Greeter::kPeerPort);
        inet_pton(AF_INET, Greeter::kPeer, &local.sin_addr);
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    }
    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        host->Leave();
    }

    // The next datagram at the peer, with its sender.
    std::string PeerReceive(sockaddr_in* from) {
        // Waits up to 5 seconds and returns an empty string on timeout or a failed receive.
        pollfd p{peer_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return {};
        char buf[2048];
        socklen_t length = sizeof(*from);
        const ssize_t count =
            recvfrom(peer_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(from), &length);
        return count > 0 ? std::string(buf, static_cast<size_t>(count)) : std::string();
    }
    void PeerSend(const std::string& bytes, const sockaddr_in& to) {
        ASSERT_EQ(sendto(peer_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }
    Greeter* Make(int port) {
        auto* client = new Greeter(&outcome);
        client->set_server_ip("10.9.9.9");
        client->set_server_port(port);
        return client;
    }

    static NetNamespace* host;
    static NetNamespace* device;
    int peer_ = -1;
    Outcome outcome;
};

NetNamespace* XServiceClientTest::host = nullptr;
NetNamespace* XServiceClientTest::device = nullptr;

// The 1500-byte datagram arrives as its first 1024 bytes, and the three datagrams keep their
// boundaries and order.
TEST_F(XServiceClientTest, BindsToTheDefaultRouteAdapterAndKeepsDatagramsApart) {
    Greeter* client = Make(5600);
    ASSERT_TRUE(client->Start());
    sockaddr_in from{};
    ASSERT_EQ(PeerReceive(&from), "hello");
    char text[INET_ADDRSTRLEN] = {};
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)), "10.6.1.1")
        << "bound to the default route's adapter, not the address it was given";
    EXPECT_EQ(ntohs(from.sin_port), 5600);

    PeerSend("ping", from);
    PeerSend(std::string(1500, 'z'), from);
    PeerSend("bye", from);
    ASSERT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted; }))
        << "a client closing itself from its read callback";
    EXPECT_EQ(outcome.datagrams, (std::vector<std::string>{"ping", std::string(1024, 'z'), "bye"}));
    EXPECT_TRUE(outcome.empty_send_refused);
}

// With no datagram ever arriving, the client must delete itself within the 15-second wait.
TEST_F(XServiceClientTest, SilenceEndsTheClientAtTheReadTimeOut) {
    ASSERT_TRUE(Make(5601)->Start());
    EXPECT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted; }, std::chrono::seconds(15)));
    EXPECT_TRUE(outcome.datagrams.empty());
}

// A send from the test thread returns true and reaches the peer. ActivateWrite causes a second
// write callback, and Close from this thread has finished the deletion by the time it returns.
TEST_F(XServiceClientTest, HostThreadMaySendTriggerAndClose) {
    Greeter* client = Make(5602);
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(outcome.waiter.WaitFor([&] { return outcome.writes == 1; }));
    sockaddr_in from{};
    ASSERT_EQ(PeerReceive(&from), "hello");

    // From the test thread while the worker's loop runs: handed to the loop.
    EXPECT_TRUE(client->WriteCallback("direct", 6, Greeter::kPeer, Greeter::kPeerPort));
    EXPECT_EQ(PeerReceive(&from), "direct");
    client->ActivateWrite();
    ASSERT_TRUE(outcome.waiter.WaitFor([&] { return outcome.writes == 2; }));
    EXPECT_EQ(PeerReceive(&from), "hello");
    client->Close();
    EXPECT_TRUE(outcome.deleted);
}

// Port 0 still lets Start return true, yet the client then deletes itself. Copying keeps the port,
// and both stack objects are destroyed at the end of the scope.
TEST_F(XServiceClientTest, ClientsThatCannotStartEndThemselves) {
    ASSERT_TRUE(Make(0)->Start());
    EXPECT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted; }));

    // A copy has an endpoint of its own: both may go.
    Outcome other;
    Greeter original(&other);
    original.set_server_port(5603);
    Greeter copy(original);
    EXPECT_EQ(copy.server_port(), 5603);
}

}  // namespace
