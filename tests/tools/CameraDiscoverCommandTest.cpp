// `kestrine camera discover` in a namespace of its own: its adapter h0 (with a default gateway)
// faces a namespace where a simulated camera answers WS-Discovery and serves ONVIF. The probe
// never leaves these two namespaces.

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "OnvifCamera.h"
#include "OnvifDiscoveryResponder.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::devsim::OnvifCamera;
using kestrine::devsim::OnvifDiscoveryResponder;
using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using kestrine::test::NetNamespace;

namespace {

class CameraDiscoverCommandTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Veth("h0", "10.9.1.1/24", cameras_, "c0", "10.9.1.2/24"));
        ASSERT_TRUE(host_.Ip("route add default via 10.9.1.254 dev h0"));
    }

    // The camera's services and its discovery responder, both on 10.9.1.2.
    void StartCamera() {
        OnvifCamera::Options options;
        options.bind_address = "10.9.1.2";
        options.port = 8080;
        // The camera and its responder are started while the process is in cameras_, and Leave
        // afterwards returns it to where it was, so Tool and the later checks run as before.
        cameras_.Enter();
        ASSERT_TRUE(camera_.Start(options));
        OnvifDiscoveryResponder::Options discovery;
        discovery.address = "10.9.1.2";
        // A second service address, and a name that needs decoding.
        discovery.xaddrs = camera_.device_url() + " http://10.9.1.3/onvif/device_service";
        // The tool's name, hardware and location columns come from these scopes; Front%20Door is
        // expected as "Front Door" in both the text and the JSON, and type/ptz only as the first
        // JSON scope.
        discovery.scopes =
            "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/hardware/DEVSIM-PTZ "
            "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/location/lab";
        // Checked verbatim against responder_->options().endpoint in both outputs.
        discovery.endpoint = "urn:uuid:6a1d0c5e-0000-4000-8000-000000000001";
        responder_ = std::make_unique<OnvifDiscoveryResponder>(discovery);
        std::string error;
        // EXPECT rather than ASSERT, so a failed start records its error text and still reaches
        // Leave.
        EXPECT_TRUE(responder_->Start(&error)) << error;
        cameras_.Leave();
    }

    // The tool run on the host side.
    CommandOutput Tool(const std::string& arguments) {
        // Runs the tool in host_ through ip netns exec, with standard error merged into the
        // captured text; the arguments follow "camera" unquoted, so the shell splits them at each
        // space.
        return Capture("(ip netns exec " + host_.name() + " " + KESTRINE_TOOL + " camera " +
                       arguments + " 2>&1)");
    }

    NetNamespace host_{"cdc-host"};
    NetNamespace cameras_{"cdc-cams"};
    // Lives for the whole test, so its state can be read after a command has been sent to it.
    OnvifCamera camera_;
    // Built only in StartCamera, because its options depend on camera_.device_url(); it stays null
    // in NothingFoundFails.
    std::unique_ptr<OnvifDiscoveryResponder> responder_;
};

TEST_F(CameraDiscoverCommandTest, ListsTheCameraAndItsAddressControlsIt) {
    StartCamera();
    const std::string url = "http://10.9.1.2:8080/onvif/device_service";

    const CommandOutput plain = Tool("discover");
    ASSERT_EQ(plain.status, 0) << plain.text;
    // One line for the camera, with the address and the decoded scopes, then each advertised
    // service address on its own indented line, in the advertised order.
    EXPECT_EQ(plain.text, "10.9.1.2  name Front Door  hardware DEVSIM-PTZ  location lab  endpoint " +
                              responder_->options().endpoint + "\n  " + url +
                              "\n  http://10.9.1.3/onvif/device_service\n");

    const CommandOutput json = Tool("discover --json");
    ASSERT_EQ(json.status, 0) << json.text;
    Json::Value found;
    std::istringstream in(json.text);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &found, &errors)) << json.text;
    // One entry for the one camera, even though it advertises two service addresses.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["address"].asString(), "10.9.1.2");
    ASSERT_EQ(found[0]["xaddrs"].size(), 2u);
    EXPECT_EQ(found[0]["xaddrs"][0].asString(), url);
    EXPECT_EQ(found[0]["name"].asString(), "Front Door");
    EXPECT_EQ(found[0]["hardware"].asString(), "DEVSIM-PTZ");
    EXPECT_EQ(found[0]["location"].asString(), "lab");
    EXPECT_EQ(found[0]["endpoint"].asString(), responder_->options().endpoint);
    EXPECT_EQ(found[0]["scopes"][0].asString(), "onvif://www.onvif.org/type/ptz");

    // The address found is the one to control the camera with.
    const CommandOutput move = Tool("--address " + found[0]["xaddrs"][0].asString() +
                                    " --user admin --password secret ptz move left");
    // The first discovered address plus the login is all the control command needs.
    EXPECT_EQ(move.status, 0) << move.text;
    // The camera's recorded pan speed shows that the move arrived; the expected value for "left"
    // is negative.
    EXPECT_FLOAT_EQ(camera_.state().pan_speed, -0.5f);
}

// StartCamera is never called, so nothing in cameras_ answers the probe.
TEST_F(CameraDiscoverCommandTest, NothingFoundFails) {
    const CommandOutput out = Tool("discover");
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.text.find("no ONVIF camera answered"), std::string::npos) << out.text;
    // Scripts get an empty list.
    const CommandOutput json = Tool("discover --json");
    EXPECT_EQ(json.status, 1);
    // With --json an empty array is still printed, and the status stays 1.
    EXPECT_NE(json.text.find("[]\n"), std::string::npos) << json.text;
}

}  // namespace
