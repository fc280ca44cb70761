// `kestrine set --family vuzo268` in a private namespace: the broadcast reaches the simulated
// camera over a veth link and its broadcast answer comes back to the port the tool bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::test::Capture;
using kestrine::test::ChildProcess;
using kestrine::test::CommandOutput;
using kestrine::test::NetNamespace;

namespace {

class SetBroadcastCommandTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new NetNamespace("setb-host");
        camera_ = new NetNamespace("setb-cam");
        ASSERT_TRUE(host_->Veth("u1", "10.7.2.1/24", *camera_, "d1", "10.7.2.2/24"));
        // Gives the host namespace a default route out through u1.
        ASSERT_TRUE(host_->Ip("route add default via 10.7.2.254 dev u1"));
    }
    static void TearDownTestSuite() {
        delete camera_;
        delete host_;
    }

    // Starts the camera with these simulator arguments and runs the tool against it.
    static CommandOutput Set(const std::string& camera_args, const std::string& set_args) {
        // Each call starts its own simulator with its own arguments, so a fault option used in one
        // case is given only to that case's simulator.
        ChildProcess camera("ip netns exec " + camera_->name() + " " + KESTRINE_DEVSIM +
                            " vuzo268-settings --interface d1 --seconds 60 " + camera_args);
        // Waits until the camera is listening; otherwise the broadcast could go out before
        // anything receives it.
        EXPECT_NE(camera.ReadLineContaining("listening on"), "");
        // The parentheses let 2>&1 cover the whole command, so the tool's messages join the
        // captured text.
        return Capture("(ip netns exec " + host_->name() + " " + KESTRINE_TOOL + " set " +
                       set_args + " --family vuzo268 --device 10.7.2.2 --cur-mac " + kMac +
                       " 2>&1)");
    }

    // Given to the simulator as its own MAC and to the tool as --cur-mac, so the camera recognises
    // the requests meant for it.
    static constexpr const char* kMac = "02-4B-01-03-00-01";
    static NetNamespace* host_;
    static NetNamespace* camera_;
};

NetNamespace* SetBroadcastCommandTest::host_ = nullptr;
NetNamespace* SetBroadcastCommandTest::camera_ = nullptr;

TEST_F(SetBroadcastCommandTest, AddressAndMacChangesAreAnswered) {
    struct Case {
        const char* what;
        const char* camera;
        const char* set;
        int status;
        const char* expected;
    };
    // Every case starts the camera with the same MAC; a case's own options are appended after it.
    const std::string camera = std::string("--mac ") + kMac;
    const std::vector<Case> cases = {
        {"address", "", "ip --ip 10.7.2.50 --mask 255.255.255.0 --gateway 10.7.2.254", 0,
         "10.7.2.2 ip: ok"},
        {"address, alternative port", "",
         "ip --ip 10.7.2.50 --mask 255.255.255.0 --gateway 10.7.2.254 --variant", 0, "ip: ok"},
        {"mac, on a port given", "",
         "mac --mac 02-4B-01-03-00-09 --ip 10.7.2.2 "
         "--mask 255.255.255.0 --gateway 10.7.2.254 --local-port 5701",
         0, "mac: ok"},
        {"camera refuses", "--fault wrong-status --wrong-status 7",
         "ip --ip 10.7.2.50 --mask 255.255.255.0 --gateway 10.7.2.254", 3, "10.7.2.2 ip: refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandOutput out = Set(camera + " " + c.camera, c.set);
        // 0 for an answered change, 3 when the camera answers with a refusal.
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.expected), std::string::npos) << out.text;
    }
}

TEST_F(SetBroadcastCommandTest, ASilentCameraIsNoAnswerWithinTheTaskTimeOut) {
    const CommandOutput out = Set(std::string("--mac ") + kMac + " --fault silence",
                                  "ip --ip 10.7.2.50 --mask 255.255.255.0 --gateway 10.7.2.254");
    // A camera that never answers gives status 1, unlike an explicit refusal, which gives 3.
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_NE(out.text.find("no answer"), std::string::npos) << out.text;
}

}  // namespace
