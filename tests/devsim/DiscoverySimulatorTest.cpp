#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DiscoveryService.h"
#include "DiscoverySimulator.h"
#include "RV1109Discovery.h"
#include "Vuzo268Discovery.h"
#include "ZynqDiscovery.h"
#include "devsim/ByteLayout.h"

using namespace kestrine::devsim;
using kestrine::test::Text;
using std::chrono::milliseconds;

namespace {

// Upper bound for every blocking wait here; a passing test returns as soon as data arrives.
constexpr milliseconds kPatience{5000};

// A requester on 127.0.0.1 that keeps what comes back.
class Requester {
public:
    // One received datagram with its sender's dotted address and host-order port.
    struct Datagram {
        std::string from;
        uint16_t port = 0;
        std::vector<uint8_t> bytes;
    };

    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back so
    // requests can tell a simulator where to answer.
    Requester() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = address("127.0.0.1", 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~Requester() { close(fd_); }

    uint16_t port() const { return port_; }

    // The whole buffer must go out in one datagram, so a short or failed send ends the calling
    // test.
    void Send(const std::string& to, uint16_t port, const std::vector<uint8_t>& bytes) {
        const sockaddr_in destination = address(to, port);
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram, waiting at most `timeout` (0: only what is there).
    std::optional<Datagram> Receive(milliseconds timeout = kPatience) {
        pollfd readable{fd_, POLLIN, 0};
        // Any result but one ready descriptor (timeout or poll error) yields no datagram.
        if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        Datagram datagram;
        // Datagrams longer than 2048 bytes are cut to this size by recvfrom.
        datagram.bytes.resize(2048);
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t count = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0) return std::nullopt;
        // Shrinks the buffer to the bytes actually received.
        datagram.bytes.resize(static_cast<size_t>(count));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        datagram.from = text;
        datagram.port = ntohs(from.sin_port);
        return datagram;
    }

private:
    // Builds an IPv4 address from dotted text and a host-order port, converting the port to
    // network order.
    static sockaddr_in address(const std::string& text, uint16_t port) {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &out.sin_addr);
        return out;
    }

    int fd_ = -1;
    uint16_t port_ = 0;
};

// Starts from the family's default device and sets address, serial and a MAC whose last byte is
// the serial's last character, so the serial must be non-empty; "S1" gives a last byte of '1'
// (0x31).
DiscoveryDevice deviceAt(Family family, const std::string& address, const std::string& serial) {
    DiscoveryDevice device = DefaultDevice(family);
    device.address = address;
    device.serial = serial;
    device.mac = {0x02, 0x4B, 0x7F, 0x00, 0x00, static_cast<uint8_t>(serial.back())};
    return device;
}

// The exact bytes a device's simulator should send, built with the same per-family builders;
// RV1109's text answer is turned into bytes so all families compare alike.
std::vector<uint8_t> answerOf(const DiscoveryDevice& device) {
    switch (device.family) {
        case Family::RV1109:
            return Text(RV1109Discovery::BuildAnswer(device));
        case Family::Zynq:
            return ZynqDiscovery::BuildAnswer(device);
        case Family::Vuzo268:
            return Vuzo268Discovery::BuildAnswer(device);
    }
    return {};
}

// A 32-byte Vuzo268 request carrying the requester's port low byte first at offsets 12 and 13;
// port 0x1234 puts 0x34 at 12 and 0x12 at 13. The rest stays zero except bytes 14 and 16.
std::vector<uint8_t> vuzo268Request(uint16_t port) {
    std::vector<uint8_t> request = {0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8};
    request.resize(32, 0);
    request[12] = static_cast<uint8_t>(port);
    request[13] = static_cast<uint8_t>(port >> 8);
    request[14] = 1;
    request[16] = 1;
    return request;
}

// A complete RV1109 discovery command; the invalid case in the first test drops every field but
// Cmd.
std::vector<uint8_t> rv1109Request() {
    return Text(R"({"Cmd":"Discovery","Content":"{}",)"
                R"("ReqUUID":"6b1f0c2e-7d3a-11ef-8000-024b01010001"})");
}

// One simulator on 127.0.0.1 at a port of the kernel's choice.
DiscoverySimulator::Options loopback(const std::string& bind = "127.0.0.1") {
    DiscoverySimulator::Options options;
    options.bind_address = bind;
    return options;
}

// Each family gets one valid request and one near miss; the near miss is sent first so a wrong
// answer to it would be the first datagram received.
TEST(DiscoverySimulatorTest, EveryFamilyAnswersAValidRequestAndIgnoresTheRest) {
    Requester requester;
    struct Case {
        Family family;
        std::vector<uint8_t> request;
        std::vector<uint8_t> invalid;
    };
    const Case cases[] = {
        {Family::RV1109, rv1109Request(), Text(R"({"Cmd":"Discovery"})")},
        {Family::Zynq, Text("Come on baby!"), Text("Come on baby?")},
        {Family::Vuzo268, vuzo268Request(requester.port()), std::vector<uint8_t>(32, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FamilyName(c.family));
        const DiscoveryDevice device = deviceAt(c.family, "127.0.0.2", "S1");
        DiscoveryService service;
        DiscoveryService::Options options;
        options.bind_address = "127.0.0.1";
        // Port 0 for every family lets the kernel pick, so runs never clash on fixed ports; with
        // one device only one simulator is created.
        options.rv1109_port = options.zynq_port = options.vuzo268_port = 0;
        std::string error;
        ASSERT_TRUE(service.Start({device}, options, &error)) << error;
        ASSERT_EQ(service.simulators().size(), 1u);
        const DiscoverySimulator& simulator = *service.simulators()[0];

        requester.Send("127.0.0.1", simulator.port(), c.invalid);
        requester.Send("127.0.0.1", simulator.port(), c.request);
        const auto answer = requester.Receive();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->from, "127.0.0.2") << "answers come from the device's address";
        EXPECT_EQ(answer->port, simulator.port());
        EXPECT_EQ(answer->bytes, answerOf(device));

        // Stats count an answer once its send returns, which can be after the datagram arrives
        // here.
        ASSERT_TRUE(simulator.WaitForAnswers(1, kPatience));
        const DiscoveryStats stats = simulator.stats();
        EXPECT_EQ(stats.requests, 1u);
        // The near miss is counted as ignored, not as a request.
        EXPECT_EQ(stats.ignored, 1u);
        EXPECT_EQ(stats.answers, 1u);
        EXPECT_EQ(stats.send_errors, 0u);
        EXPECT_EQ(simulator.requests_seen(0), 1u);
        // The invalid datagram came first: had it been answered, that answer would be here.
        EXPECT_FALSE(requester.Receive(milliseconds(0)).has_value());
    }
}

// Three devices are offered to an RV1109 simulator, which keeps only the two of its own family, so
// index 0 and 1 in requests_seen are the two RV1109 devices.
TEST(DiscoverySimulatorTest, EachDeviceAnswersFromItsOwnAddress) {
    const std::vector<DiscoveryDevice> devices = {
        deviceAt(Family::RV1109, "127.0.0.2", "RV-1"),
        deviceAt(Family::RV1109, "127.0.0.3", "RV-2"),
        deviceAt(Family::Zynq, "127.0.0.4", "ZQ-1"),  // another family's: not served here
    };
    RV1109Discovery simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start(devices, loopback(), &error)) << error;
    ASSERT_EQ(simulator.devices().size(), 2u);

    Requester requester;
    requester.Send("127.0.0.1", simulator.port(), rv1109Request());
    std::set<std::string> senders;
    // Both devices answer the one request; arrival order is not fixed, so senders are collected in
    // a set and each answer is matched to its device by source address.
    for (int i = 0; i < 2; ++i) {
        const auto answer = requester.Receive();
        ASSERT_TRUE(answer.has_value());
        senders.insert(answer->from);
        const DiscoveryDevice& device = answer->from == "127.0.0.2" ? devices[0] : devices[1];
        EXPECT_EQ(answer->bytes, answerOf(device)) << answer->from;
    }
    EXPECT_EQ(senders, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(simulator.requests_seen(0), 1u);
    EXPECT_EQ(simulator.requests_seen(1), 1u);
}

// The simulator binds to the second device's address, so a request sent there is seen only by that
// device (index 1), never by the one at 127.0.0.2.
TEST(DiscoverySimulatorTest, ARequestToOneDevicesAddressReachesOnlyThatDevice) {
    ZynqDiscovery simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start(
        {deviceAt(Family::Zynq, "127.0.0.2", "ZQ-1"), deviceAt(Family::Zynq, "127.0.0.3", "ZQ-2")},
        loopback("127.0.0.3"), &error))
        << error;
    Requester requester;
    requester.Send("127.0.0.3", simulator.port(), Text("Come on baby!"));
    const auto answer = requester.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->from, "127.0.0.3");
    // Counted once the send returns, which may be after the answer arrived.
    ASSERT_TRUE(simulator.WaitForAnswers(1, kPatience));
    EXPECT_EQ(simulator.requests_seen(0), 0u);
    EXPECT_EQ(simulator.requests_seen(1), 1u);
    EXPECT_EQ(simulator.stats().answers, 1u);
}

// The first device waits 100 ms before answering, so the second device's answer, sent at once, is
// expected first even though it comes later in the device list.
TEST(DiscoverySimulatorTest, ADelayedDeviceAnswersAfterAPromptOne) {
    DiscoveryDevice slow = deviceAt(Family::Vuzo268, "127.0.0.2", "VZ-1");
    slow.delay_ms = 100;
    const DiscoveryDevice prompt = deviceAt(Family::Vuzo268, "127.0.0.3", "VZ-2");
    Vuzo268Discovery simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start({slow, prompt}, loopback(), &error)) << error;

    Requester requester;
    requester.Send("127.0.0.1", simulator.port(), vuzo268Request(requester.port()));
    const auto first = requester.Receive();
    const auto second = requester.Receive();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->from, "127.0.0.3");
    EXPECT_EQ(second->from, "127.0.0.2");
    EXPECT_EQ(second->bytes, answerOf(slow));
}

// A 148-byte record split at 100 goes out as a 100-byte head and a 48-byte tail, which joined give
// the normal answer; each datagram counts as an answer, hence waiting for two.
TEST(DiscoverySimulatorTest, ASplitAnswerArrivesAsTwoDatagrams) {
    DiscoveryDevice device = deviceAt(Family::Vuzo268, "127.0.0.2", "VZ-1");
    device.record_size = 148;
    device.split_at = 100;
    Vuzo268Discovery simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start({device}, loopback(), &error)) << error;

    Requester requester;
    requester.Send("127.0.0.1", simulator.port(), vuzo268Request(requester.port()));
    const auto head = requester.Receive();
    const auto tail = requester.Receive();
    ASSERT_TRUE(head.has_value());
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(head->bytes.size(), 100u);
    EXPECT_EQ(tail->bytes.size(), 48u);
    std::vector<uint8_t> joined = head->bytes;
    joined.insert(joined.end(), tail->bytes.begin(), tail->bytes.end());
    EXPECT_EQ(joined, answerOf(device));
    ASSERT_TRUE(simulator.WaitForAnswers(2, kPatience));
}

// Broadcast, multicast and unicast through a named interface would reach the host's real network,
// so Start must fail with an error naming the private network namespace; inside such a namespace
// the test is skipped.
TEST(DiscoverySimulatorTest, BroadcastAndMulticastStayOutOfTheMachinesOwnNetwork) {
    if (InPrivateNetworkNamespace()) GTEST_SKIP() << "runs in a private namespace already";
    struct Case {
        AnswerMode answer;
        std::vector<std::string> interfaces;
    };
    const Case cases[] = {
        {AnswerMode::Broadcast, {}},
        {AnswerMode::Multicast, {}},
        {AnswerMode::Unicast, {"lo"}},
    };
    for (const Case& c : cases) {
        DiscoveryDevice device = deviceAt(Family::RV1109, "127.0.0.2", "RV-1");
        device.answer = c.answer;
        DiscoverySimulator::Options options = loopback();
        options.group = "239.255.11.9";
        options.interfaces = c.interfaces;
        RV1109Discovery simulator;
        std::string error;
        EXPECT_FALSE(simulator.Start({device}, options, &error)) << AnswerModeName(c.answer);
        EXPECT_NE(error.find("private network namespace"), std::string::npos) << error;
    }
}

}  // namespace
