// `kestrine ping` in a private namespace, read through a pipe as a script would read it.

#include <gtest/gtest.h>
#include <json/json.h>

#include <regex>
#include <string>

#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::test::Capture;
using kestrine::test::ChildProcess;
using kestrine::test::CommandOutput;
using kestrine::test::NetNamespace;

namespace {

class PingCommandTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ns_.Ip("link set lo up")); }
    // The arguments are pasted unquoted into a shell command, so shell syntax such as a pipe
    // inside them is interpreted.
    std::string Ping(const std::string& args) {
        return "ip netns exec " + ns_.name() + " " + KESTRINE_TOOL + " ping " + args;
    }
    NetNamespace ns_{"ping-tool"};
};

TEST_F(PingCommandTest, RepliesArriveOneByOneThroughAPipe) {
    // Piping through cat makes the tool's standard output a pipe rather than a terminal, so this
    // checks that each reply is written out as it arrives instead of being buffered until exit.
    ChildProcess ping(Ping("-c 3 -W 1 127.0.0.1 | cat"));
    // Blocks until a matching line appears; an empty result means none did. The trailing space
    // keeps icmp_seq=1 from matching icmp_seq=10 and the like.
    const std::string first = ping.ReadLineContaining("icmp_seq=1 ");
    ASSERT_NE(first, "") << ping.output();
    // Read before the run ended: the statistics have not come yet.
    EXPECT_EQ(ping.output().find("statistics"), std::string::npos) << ping.output();
    // The round-trip time must carry exactly three decimals.
    EXPECT_TRUE(std::regex_search(first, std::regex("ttl=[0-9]+ time=[0-9]+\\.[0-9]{3} ms")))
        << first;
    // Wait returns the exit status; once it returns, output() holds the whole run, statistics
    // included.
    EXPECT_EQ(ping.Wait(), 0);
    const std::string& out = ping.output();
    EXPECT_NE(out.find("icmp_seq=3 "), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("3 packets transmitted, 3 received, 0% packet loss, time [0-9]+ms\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("rtt min/avg/max/mdev = [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms\n")))
        << out;
}

TEST_F(PingCommandTest, NoRouteIsNetworkUnreachableWithStatusTwo) {
    // The parentheses let 2>&1 cover the whole ip netns exec command, so the tool's error message
    // joins the captured text.
    const CommandOutput out = Capture("(" + Ping("-c 1 10.9.9.9") + " 2>&1)");
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.text.find("Network is unreachable"), std::string::npos) << out.text;
}

TEST_F(PingCommandTest, JsonForScripts) {
    // No 2>&1 here: only standard output is parsed as JSON.
    const CommandOutput out = Capture(Ping("-c 2 -W 1 --json 127.0.0.1"));
    EXPECT_EQ(out.status, 0);
    Json::Value result;
    ASSERT_TRUE(Json::Reader().parse(out.text, result)) << out.text;
    EXPECT_EQ(result["transmitted"].asInt(), 2);
    EXPECT_EQ(result["received"].asInt(), 2);
    ASSERT_EQ(result["replies"].size(), 2u);
    // Sequence numbers start at 1, as in the text output.
    EXPECT_EQ(result["replies"][0]["icmp_seq"].asInt(), 1);
    EXPECT_LE(result["rtt_ms"]["min"].asDouble(), result["rtt_ms"]["max"].asDouble());
}

}  // namespace
