// The simulated ONVIF camera answers what widely used clients ask when they connect, and its
// video source is the one its profile uses: clients choose their default profile by that match.

#include <gtest/gtest.h>

#include <string>

#include "OnvifCamera.h"
#include "SoapEnvelope.h"

namespace {

using kestrine::devsim::OnvifCamera;

std::string ask(OnvifCamera& camera, const std::string& body) {
    const std::string request =
        palisade::Envelope(palisade::SecurityHeader("admin", "secret", 0), body);
    std::string answer, challenge;
    EXPECT_EQ(camera.Answer(request, "", &answer, &challenge), 200) << body << "\n" << answer;
    EXPECT_EQ(answer.find("Fault"), std::string::npos) << answer;
    return answer;
}

TEST(OnvifCameraTest, AnswersAClientsConnectSequence) {
    OnvifCamera camera;  // answered in-process: never started
    ask(camera, "<tds:GetSystemDateAndTime/>");
    ask(camera,
        "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability>"
        "</tds:GetServices>");
    ask(camera, "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>");
    const std::string profiles = ask(camera, "<trt:GetProfiles/>");
    const std::string sources = ask(camera, "<trt:GetVideoSources/>");

    EXPECT_NE(sources.find("<trt:VideoSources token=\"video_src_1\">"), std::string::npos)
        << sources;
    EXPECT_NE(profiles.find("<tt:SourceToken>video_src_1</tt:SourceToken>"), std::string::npos)
        << profiles;
}

}  // namespace
