/*
 * Tests NetCardInfo's address queries inside network namespaces built for each test. The host
 * namespace gets veth adapters whose peers sit in a wire namespace, plus chosen addresses and
 * default routes; each test then enters the host namespace before calling the queries.
 * GetPhyNetCardIp appends the addresses of adapters that have a default route and returns 0.
 * GetCurrentUsingIp writes the first address of the adapter whose default route has the lowest
 * metric and returns 1. It returns 0 with no default route and -1 with an empty routing table,
 * leaving its output untouched in both cases.
 */
#include "Kestrine/runtime/NetCardInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NetNamespace.h"

using kestrine::test::NetNamespace;

namespace {

// A host namespace whose adapters are veth ends facing a second namespace, so that the test
// decides every address and route.
class NetCardInfoTest : public testing::Test {
protected:
    // Pairs with the Enter each test calls, so the test ends in the namespace it started in.
    void TearDown() override { host.Leave(); }

    // Adds an adapter `name` with the given addresses (the first one makes the pair).
    void Adapter(const std::string& name, const std::vector<std::string>& addresses) {
        ASSERT_TRUE(host.Veth(name, addresses[0], wire, "w-" + name, "192.0.2.1/32"));
        for (size_t i = 1; i < addresses.size(); ++i) {
            ASSERT_TRUE(host.Ip("addr add " + addresses[i] + " dev " + name));
        }
    }

    NetNamespace host{"nci-host"};
    NetNamespace wire{"nci-wire"};
};

TEST_F(NetCardInfoTest, AdaptersWithAGatewayGiveAllTheirAddressesInOrder) {
    Adapter("a1", {"10.1.1.1/24", "10.1.1.2/24"});
    Adapter("a2", {"10.1.2.1/24"});
    Adapter("a3", {"10.1.3.1/24"});  // no gateway: not used
    // a1 gets metric 25 and a2 gets metric 10; a3 has no default route.
    ASSERT_TRUE(host.Ip("route add default via 10.1.1.254 dev a1 metric 25"));
    ASSERT_TRUE(host.Ip("route add default via 10.1.2.254 dev a2 metric 10"));
    host.Enter();

    // The vector is appended to, not cleared: kept stays first, followed by the addresses in
    // adapter order, a1 then a2.
    std::vector<std::string> ips{"kept"};
    EXPECT_EQ(NetCardInfo::GetPhyNetCardIp(ips), 0);
    EXPECT_EQ(ips, (std::vector<std::string>{"kept", "10.1.1.1", "10.1.1.2", "10.1.2.1"}));

    std::string ip;
    EXPECT_EQ(NetCardInfo::GetCurrentUsingIp(ip), 1);
    EXPECT_EQ(ip, "10.1.2.1") << "the default route of metric 10 wins over 25";
}

TEST_F(NetCardInfoTest, EqualMetricsKeepTheEarlierRouteAndManyAddressesAreFine) {
    std::vector<std::string> many;
    for (int i = 1; i <= 12; ++i) many.push_back("10.2.1." + std::to_string(i) + "/24");
    Adapter("b1", many);
    Adapter("b2", {"10.2.2.1/24"});
    ASSERT_TRUE(host.Ip("route add default via 10.2.1.254 dev b1 metric 5"));
    // append adds a second default route with the same metric instead of replacing the first; the
    // tie goes to b1, the earlier route.
    ASSERT_TRUE(host.Ip("route append default via 10.2.2.254 dev b2 metric 5"));
    host.Enter();

    std::string ip;
    EXPECT_EQ(NetCardInfo::GetCurrentUsingIp(ip), 1);
    EXPECT_EQ(ip, "10.2.1.1");
    std::vector<std::string> ips;
    EXPECT_EQ(NetCardInfo::GetPhyNetCardIp(ips), 0);
    EXPECT_EQ(ips.size(), 13u);
}

TEST_F(NetCardInfoTest, WithoutAGatewayNothingQualifies) {
    Adapter("c1", {"10.3.1.1/24"});
    host.Enter();

    std::vector<std::string> ips;
    EXPECT_EQ(NetCardInfo::GetPhyNetCardIp(ips), 0);
    EXPECT_TRUE(ips.empty());

    std::string ip = "unchanged";
    EXPECT_EQ(NetCardInfo::GetCurrentUsingIp(ip), 0) << "routes exist, but no default route";
    EXPECT_EQ(ip, "unchanged");
}

TEST_F(NetCardInfoTest, AnEmptyRoutingTableIsAnError) {
    // With no veth added and lo down, the namespace's routing table is empty.
    ASSERT_TRUE(host.Ip("link set lo down"));
    host.Enter();
    std::string ip = "unchanged";
    EXPECT_EQ(NetCardInfo::GetCurrentUsingIp(ip), -1);
    EXPECT_EQ(ip, "unchanged");
}

}  // namespace
