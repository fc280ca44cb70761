/*
 * Checks XTcp against real loopback sockets: connects that are refused, that time out or that get
 * text which is no address, and a bound server that accepts a client and exchanges a large buffer
 * both ways. It also covers a send to a peer that reset the connection, a bind on a taken port,
 * and calls on a socket that is absent or not listening. Most tests capture standard output and
 * compare the exact lines XTcp prints. GetIpByHost is checked with numeric, short and local names,
 * and with an unknown name looked up inside a fresh network namespace.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Kestrine/runtime/XTcp.h"
#include "support/TcpPeer.h"

using kestrine::test::TcpPeer;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Clock = std::chrono::steady_clock;

// Asks the kernel which port the socket holds, which after a bind to port 0 is the port it chose;
// getsockname's result is not checked, so a failed call yields 0.
uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// True when the descriptor's status flags hold O_NONBLOCK, which shows whether XTcp left the
// socket in non-blocking mode.
bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A listener on 127.0.0.1 whose only accept-queue place is taken: further connects get no
// answer at all, so they run into their time-out.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Backlog 0, so the queue has the single place that the filler connection takes just
        // below.
        listen(listener_, 0);
        // The bind used port 0, so the kernel chose the port; it is read back so that both the
        // filler and the tests can aim at it.
        port_ = LocalPort(listener_);
        address.sin_port = htons(port_);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler is never accepted and keeps its place for the listener's whole life; ok()
        // reports whether this connect succeeded.
        connected_ = connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~FullListener() {
        close(filler_);
        close(listener_);
    }
    bool ok() const { return connected_; }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    bool connected_ = false;
};

// The port comes from a listener that is then closed, so the connect is refused at once instead of
// waiting out its 500 ms, and the elapsed-time check stays far below 5 s.
TEST(XTcpTest, ConnectToAClosedPortFailsWithTwoLines) {
    TcpPeer peer;
    const uint16_t port = peer.port();
    peer.CloseListener();

    XTcp tcp;
    CaptureStdout();
    const auto begin = Clock::now();
    EXPECT_FALSE(tcp.Connect("127.0.0.1", port, 500));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(GetCapturedStdout(), "connect timeout or error!\nconnect 127.0.0.1:" +
                                       std::to_string(port) + " failed!:Connection refused\n");
    // The socket stays open and non-blocking.
    EXPECT_GT(tcp.sock, 0);
    EXPECT_TRUE(NonBlocking(tcp.sock));
    tcp.Close();
    // Close resets sock to 0, not to -1.
    EXPECT_EQ(tcp.sock, 0);
}

// The connect has no place to queue, so only its 300 ms limit ends it, and the printed reason is
// the time-out text.
TEST(XTcpTest, ConnectGivesUpAfterItsTimeOut) {
    FullListener listener;
    ASSERT_TRUE(listener.ok());

    XTcp tcp;
    CaptureStdout();
    const auto begin = Clock::now();
    EXPECT_FALSE(tcp.Connect("127.0.0.1", listener.port(), 300));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(GetCapturedStdout(),
              "connect timeout or error!\nconnect 127.0.0.1:" + std::to_string(listener.port()) +
                  " failed!:Connection timed out\n");
    tcp.Close();
}

// A null pointer, empty text, a host name and an octet above 255 all fail; only the start of the
// output is compared, since the reason that follows may differ between them.
TEST(XTcpTest, ConnectRefusesTextThatIsNoAddress) {
    for (const char* address :
         {static_cast<const char*>(nullptr), "", "camera.local", "300.1.1.1"}) {
        XTcp tcp;
        CaptureStdout();
        EXPECT_FALSE(tcp.Connect(address, 80, 100));
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out.rfind("connect timeout or error!\nconnect ", 0), 0u) << out;
        tcp.Close();
    }
}

TEST(XTcpTest, BindAcceptAndExchangeBytes) {
    XTcp server;
    XTcp client;
    CaptureStdout();
    // Port 0 lets the kernel choose; LocalPort reads the chosen port back for the client.
    ASSERT_TRUE(server.Bind(0));
    const uint16_t port = LocalPort(server.sock);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000));
    XTcp conn = server.Accept();
    EXPECT_EQ(GetCapturedStdout(),
              "bind port 0 success!\nconnect 127.0.0.1:" + std::to_string(port) + " success!\n.");

    ASSERT_GT(conn.sock, 0);
    EXPECT_STREQ(conn.ip, "127.0.0.1");
    // The accepted side records the client's address and the client's own local port.
    EXPECT_EQ(conn.port, LocalPort(client.sock));
    EXPECT_FALSE(NonBlocking(client.sock)) << "blocking again after the connect";

    // More than the socket buffers hold: Send must loop until all of it left.
    std::string big(4 << 20, '\0');
    // i * 7 cut to a char gives a repeating pattern, so a dropped or reordered chunk makes the
    // final comparison fail.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::string received;
    // Reads on a second thread because the send cannot complete until the other side drains what
    // the buffers already hold.
    std::thread reader([&] {
        char buf[65536];
        while (received.size() < big.size()) {
            const int n = conn.Recv(buf, sizeof(buf));
            // A zero or negative Recv ends the loop, so a broken connection fails the comparison
            // instead of hanging the test.
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(client.Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    reader.join();
    EXPECT_TRUE(received == big);

    EXPECT_EQ(conn.Send("pong", 4), 4);
    char answer[16] = {};
    EXPECT_EQ(client.Recv(answer, sizeof(answer)), 4);
    EXPECT_STREQ(answer, "pong");

    conn.Close();
    // Once the accepted side is closed, Recv on the client returns 0.
    EXPECT_EQ(client.Recv(answer, sizeof(answer)), 0) << "end of stream";
    client.Close();
    server.Close();
}

TEST(XTcpTest, SendToAPeerThatWentAwayFailsWithoutSignal) {
    TcpPeer peer;
    XTcp client;
    CaptureStdout();
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.port(), 2000));
    // Discards the connect line so it does not mix with later output.
    GetCapturedStdout();
    ASSERT_TRUE(peer.Accept());
    peer.ResetConnection();

    // A SIGPIPE would end the test process here.
    const std::string chunk(65536, 'x');
    bool failed = false;
    for (int i = 0; i < 16 && !failed; ++i) {
        // Up to 16 sends of 64 KiB; earlier ones may still be taken into local buffers, so only
        // the first send returning fewer bytes than asked marks the failure.
        failed = client.Send(chunk.data(), static_cast<int>(chunk.size())) <
                 static_cast<int>(chunk.size());
    }
    EXPECT_TRUE(failed);
    client.Close();
}

TEST(XTcpTest, BindFailsOnAPortInUse) {
    TcpPeer peer;
    XTcp server;
    CaptureStdout();
    // TcpPeer already holds the port, so Bind fails and prints a single line.
    EXPECT_FALSE(server.Bind(peer.port()));
    EXPECT_EQ(GetCapturedStdout(), "bind port " + std::to_string(peer.port()) + " failed!\n");
    server.Close();
}

// A default XTcp has sock 0; Send, SetBlock, Accept and Close on it print nothing and leave it at
// 0.
TEST(XTcpTest, OperationsWithoutAUsableSocketDoNothing) {
    XTcp none;
    CaptureStdout();
    EXPECT_EQ(none.Send(nullptr, 0), 0);
    EXPECT_EQ(none.Send("abc", 0), 0);
    EXPECT_FALSE(none.SetBlock(false));
    XTcp accepted = none.Accept();
    none.Close();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(none.sock, 0);
    EXPECT_EQ(accepted.sock, 0);

    XTcp unbound;
    // Open makes a socket that is neither bound nor listening; SetBlock switches O_NONBLOCK off
    // and on.
    EXPECT_GT(unbound.Open(), 0);
    EXPECT_TRUE(unbound.SetBlock(false));
    EXPECT_TRUE(NonBlocking(unbound.sock));
    EXPECT_TRUE(unbound.SetBlock(true));
    EXPECT_FALSE(NonBlocking(unbound.sock));
    CaptureStdout();
    // Accept on a socket that is not listening gives an empty XTcp with sock 0, port 0 and empty
    // ip, and prints nothing.
    accepted = unbound.Accept();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(accepted.sock, 0);
    EXPECT_EQ(accepted.port, 0);
    EXPECT_STREQ(accepted.ip, "");
    char buf[4];
    // A negative length makes Recv return a negative value.
    EXPECT_LT(unbound.Recv(buf, -1), 0);
    unbound.Close();
    EXPECT_EQ(unbound.sock, 0);
}

TEST(GetIpByHostTest, GivesTheDottedAddress) {
    EXPECT_EQ(GetIpByHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(GetIpByHost("127.1"), "127.0.0.1");
    EXPECT_EQ(GetIpByHost("localhost"), "127.0.0.1");
    EXPECT_EQ(GetIpByHost(""), "");
}

TEST(GetIpByHostTest, UnknownNameGivesEmptyText) {
    // Looked up from a network namespace of its own, so that no query leaves this machine.
    std::string result = "not run";
    std::thread lookup([&] {
        // unshare moves only this thread into a new network namespace; if it fails, result stays
        // "not run" and the expectation below fails.
        if (unshare(CLONE_NEWNET) != 0) return;
        result = GetIpByHost("no-such-host.invalid");
    });
    lookup.join();
    EXPECT_EQ(result, "");
}

}  // namespace
