/*
 * Runs discovery end to end in a network lab that an external script builds. A Lab brings up
 * network namespaces named after this process, and a thread entering the host namespace sends a
 * Vuzo268 request by broadcast from one adapter and an RV1109 request by multicast from another.
 * The answers received are compared with what the family builders produce for the devices the lab
 * configured. receiveUntilFrom reads each datagram's destination and arrival interface through
 * IP_PKTINFO, which lets the test tell a broadcast answer from a multicast one. The test needs
 * root and skips otherwise.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryConfig.h"
#include "RV1109Discovery.h"
#include "SendFrom.h"
#include "Vuzo268Discovery.h"
#include "devsim/ByteLayout.h"

using namespace kestrine::devsim;
using kestrine::test::Text;

namespace {

// A lab of its own for this process, removed again at the end.
class Lab {
public:
    // The process id in the name keeps concurrent test runs apart. Running down first clears
    // anything left under the same name, and up_ is true only if the up script exits with status
    // 0.
    Lab() : name_("kst" + std::to_string(getpid())) {
        const std::string script = KESTRINE_LAB_SCRIPT;
        down_ = script + " down --name " + name_ + " >/dev/null";
        std::system(down_.c_str());
        up_ = std::system(
                  (script + " up --name " + name_ + " --build " KESTRINE_BUILD_DIR " --seconds 60")
                      .c_str()) == 0;
    }
    // Runs when the Lab goes out of scope, so the lab is torn down even after a failed assertion.
    ~Lab() { std::system(down_.c_str()); }

    bool up() const { return up_; }
    std::string ns(const std::string& part) const { return name_ + "-" + part; }

    // The device of `segment` with this serial, as the lab configured it.
    DiscoveryDevice Device(const std::string& segment, const std::string& serial) const {
        DiscoveryConfig config;
        std::string error;
        // Reads the JSON the lab wrote for the segment. If no device has the serial, a failure is
        // recorded and a default-constructed device is returned.
        EXPECT_TRUE(LoadDiscoveryConfig("/run/kestrine-lab/" + name_ + "/" + segment + ".json",
                                        &config, &error))
            << error;
        for (const DiscoveryDevice& device : config.devices) {
            if (device.serial == serial) return device;
        }
        ADD_FAILURE() << "no device " << serial << " in " << segment;
        return {};
    }

private:
    std::string name_;
    std::string down_;
    bool up_ = false;
};

// Runs `body` on a thread that lives in the namespace: its sockets are the host's.
void inNamespace(const std::string& ns, const std::function<void()>& body) {
    // setns changes only the calling thread's network namespace, so a separate thread keeps the
    // test's own thread where it was. The join keeps the captured references valid. A failed
    // ASSERT returns from this lambda only, so body is skipped.
    std::thread worker([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << ns;
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << ns;
        close(fd);
        body();
    });
    worker.join();
}

struct Arrival {
    std::string from;
    std::string to;  // the header's destination
    int ifindex = 0;
    std::vector<uint8_t> bytes;
};

std::string text(in_addr address) {
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, out, sizeof(out));
    return out;
}

// Datagrams until one from `sender` arrives or the patience runs out; that one last.
std::vector<Arrival> receiveUntilFrom(int fd, const std::string& sender) {
    std::vector<Arrival> arrivals;
    // The 5 seconds cover the whole wait across all datagrams, not each datagram.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // left is cut down to whole milliseconds. The +1 keeps poll waiting near the deadline
        // instead of returning at once. A timeout or an error ends the loop.
        if (poll(&readable, 1, static_cast<int>(left.count()) + 1) != 1) break;
        Arrival arrival;
        // A datagram longer than 2048 bytes would be cut to that size.
        arrival.bytes.resize(2048);
        sockaddr_in from{};
        iovec io{arrival.bytes.data(), arrival.bytes.size()};
        // Space for one in_pktinfo control message, aligned as the CMSG macros require.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t count = recvmsg(fd, &message, 0);
        if (count < 0) break;
        arrival.bytes.resize(static_cast<size_t>(count));
        arrival.from = text(from.sin_addr);
        // IP_PKTINFO, turned on in openSocket, gives the header's destination and the receiving
        // interface. Without it, to stays empty and ifindex stays 0.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            arrival.to = text(info.ipi_addr);
            arrival.ifindex = info.ipi_ifindex;
        }
        arrivals.push_back(arrival);
        // Datagrams from other senders are kept too, so the sender's datagram, if it came, is the
        // last element.
        if (arrival.from == sender) break;
    }
    return arrivals;
}

int openSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_BROADCAST is needed before sending to 255.255.255.255.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding port 0 on any address lets the kernel choose a port, and getsockname reads it back
    // for the request to name.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    return fd;
}

TEST(DiscoveryLabTest, AnswersReachTheHostByBroadcastAndByMulticast) {
    // Creating network namespaces needs root, so the test skips rather than fails without it.
    if (geteuid() != 0) GTEST_SKIP() << "the lab needs root for its network namespaces";
    Lab lab;
    ASSERT_TRUE(lab.up());
    const DiscoveryDevice foreign = lab.Device("seg1", "VZ-SEG1-FS");
    const DiscoveryDevice grouped = lab.Device("seg2", "RV-SEG2-02");
    // Both checks below depend on these answer modes, so a lab configured otherwise stops here.
    ASSERT_EQ(foreign.answer, AnswerMode::Broadcast);
    ASSERT_EQ(grouped.answer, AnswerMode::Multicast);

    inNamespace(lab.ns("host"), [&] {
        const int adp1 = static_cast<int>(if_nametoindex("adp1"));
        const int adp2 = static_cast<int>(if_nametoindex("adp2"));
        ASSERT_GT(adp1, 0);
        ASSERT_GT(adp2, 0);

        // A Vuzo268 request broadcast from adp1: the device on 192.168.200.0/24 cannot reach
        // 10.77.1.1 and broadcasts its answer to the port the request names.
        uint16_t port = 0;
        const int vuzo = openSocket(&port);
        std::vector<uint8_t> request = {0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8};
        // The request is padded with zeros to 32 bytes. The reply port goes low byte first into
        // bytes 12 and 13.
        request.resize(32, 0);
        request[12] = static_cast<uint8_t>(port);
        request[13] = static_cast<uint8_t>(port >> 8);
        request[14] = 1;
        request[16] = 1;
        sockaddr_in everyone{};
        everyone.sin_family = AF_INET;
        everyone.sin_port = htons(9985);
        everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        // SendFrom gets adp1's index and an empty source address, and all 32 bytes must go out.
        ASSERT_EQ(SendFrom(vuzo, request.data(), request.size(), everyone, adp1, in_addr{}), 32);

        const std::vector<Arrival> vuzo_arrivals = receiveUntilFrom(vuzo, foreign.address);
        close(vuzo);
        ASSERT_FALSE(vuzo_arrivals.empty());
        const Arrival& broadcast = vuzo_arrivals.back();
        ASSERT_EQ(broadcast.from, foreign.address);
        EXPECT_EQ(broadcast.to, "255.255.255.255");
        EXPECT_EQ(broadcast.ifindex, adp1);
        // The answer must come from the device, be addressed to the broadcast address, arrive on
        // adp1 and match BuildAnswer byte for byte.
        EXPECT_EQ(broadcast.bytes, Vuzo268Discovery::BuildAnswer(foreign));

        // An RV1109 request to the group on adp2: one seg2 camera answers to the group.
        const int rv = openSocket(&port);
        // The same ip_mreqn joins the group on adp2 and then picks adp2 for outgoing multicast, so
        // the request leaves through adp2 and the answer is received there.
        ip_mreqn membership{};
        inet_pton(AF_INET, "239.255.11.9", &membership.imr_multiaddr);
        membership.imr_ifindex = adp2;
        ASSERT_EQ(setsockopt(rv, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)),
                  0);
        ASSERT_EQ(setsockopt(rv, IPPROTO_IP, IP_MULTICAST_IF, &membership, sizeof(membership)), 0);
        const std::vector<uint8_t> discovery =
            Text(R"({"Cmd":"Discovery","Content":"{}",)"
                 R"("ReqUUID":"6b1f0c2e-7d3a-11ef-8000-024b01010001"})");
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(11090);
        group.sin_addr = membership.imr_multiaddr;
        ASSERT_EQ(sendto(rv, discovery.data(), discovery.size(), 0,
                         reinterpret_cast<sockaddr*>(&group), sizeof(group)),
                  static_cast<ssize_t>(discovery.size()));

        const std::vector<Arrival> rv_arrivals = receiveUntilFrom(rv, grouped.address);
        close(rv);
        ASSERT_FALSE(rv_arrivals.empty());
        const Arrival& multicast = rv_arrivals.back();
        ASSERT_EQ(multicast.from, grouped.address);
        // The device answers to the group, not to the requester's own address.
        EXPECT_EQ(multicast.to, "239.255.11.9");
        EXPECT_EQ(multicast.ifindex, adp2);
        EXPECT_EQ(multicast.bytes, Text(RV1109Discovery::BuildAnswer(grouped)));
    });
}

}  // namespace
