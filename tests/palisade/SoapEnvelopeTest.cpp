/*
 * Tests for building ONVIF requests: the WS-Security header, the SOAP bodies for PTZ, focus,
 * imaging and encoder changes, and the timestamp format. Each body is checked for escaped text and
 * well-formedness by wrapping it with Envelope and parsing it with XmlDocument. Builders return an
 * empty string when an argument is outside what they can encode. SetEncoderBody takes a camera's
 * current encoder reply and the requested changes, and its output is read back with
 * ReadVideoEncoderConfiguration.
 */
#include <gtest/gtest.h>

#include "OnvifAnswers.h"
#include "OnvifRequests.h"
#include "SoapEnvelope.h"
#include "XmlDocument.h"

namespace {

using namespace palisade;

TEST(SoapEnvelopeTest, PasswordDigestFollowsTheTokenProfile) {
    // Arguments are nonce, creation time and password. The digest is the token profile's Base64 of
    // SHA-1 over nonce, time and password.
    EXPECT_EQ(PasswordDigest("0123456789abcdef", "2024-01-02T03:04:05Z", "secret"),
              "TjxByUPMFoQMjTJfLfAxj67d7B4=");
    const std::string header =
        SecurityHeader("ad<min", "secret", "0123456789abcdef", "2024-01-02T03:04:05Z");
    // The user name is XML-escaped. The nonce goes into the header encoded, not as raw bytes.
    EXPECT_NE(header.find("<wsse:Username>ad&lt;min</wsse:Username>"), std::string::npos);
    EXPECT_NE(header.find(">TjxByUPMFoQMjTJfLfAxj67d7B4=</wsse:Password>"), std::string::npos);
    EXPECT_NE(header.find(">MDEyMzQ1Njc4OWFiY2RlZg==</wsse:Nonce>"), std::string::npos);
    EXPECT_NE(header.find("<wsu:Created>2024-01-02T03:04:05Z</wsu:Created>"), std::string::npos);
    // The password itself never appears.
    EXPECT_EQ(header.find("secret"), std::string::npos);
    // An empty user name gives no header at all.
    EXPECT_TRUE(SecurityHeader("", "secret", 0).empty());
    EXPECT_EQ(UtcTimestamp(1791395180), "2026-10-07T17:46:20Z");
}

TEST(SoapEnvelopeTest, BodiesAreWellFormedAndEscaped) {
    // The two numbers are the speed values the builders use. Both move bodies below use
    // speed->first.
    PalisadeSpeed speed{0.25f, 0.0f};
    PalisadeImagingSettings imaging{};
    float brightness = 40;
    PalisadeExposure exposure{};
    // Only brightness and exposure are set. Other imaging pointers stay null from
    // value-initialisation and are left out of the body.
    exposure.mode = 7;  // unknown mode: the sub-record is left out
    imaging.brightness = &brightness;
    imaging.exposure = &exposure;
    const std::string bodies[] = {ContinuousMoveBody("p<&>1", 5, &speed),
                                  StopBody("p"),
                                  PresetBody("p", 0, "3"),
                                  SetPresetBody("p", "door", "a<b"),
                                  PresetBody("p", 2, "3"),
                                  GotoHomeBody("p"),
                                  FocusMoveBody("v", 0, 20),
                                  FocusStopBody("v"),
                                  SetImagingBody("v", imaging)};
    for (const std::string& body : bodies) {
        // An empty header argument gives a plain envelope. Each body must parse once it is
        // wrapped.
        const XmlDocument doc(Envelope("", body));
        EXPECT_TRUE(doc.ok()) << body;
    }
    EXPECT_NE(bodies[0].find("p&lt;&amp;&gt;1"), std::string::npos);
    // Direction code 5 with speed 0.25 puts 0.25 on both pan and tilt.
    EXPECT_NE(bodies[0].find("<tt:PanTilt x=\"0.25\" y=\"0.25\"/>"), std::string::npos);
    // Focus direction 0 with a value of 20 gives a speed of -0.2.
    EXPECT_NE(bodies[6].find("<tt:Speed>-0.2</tt:Speed>"), std::string::npos);
    EXPECT_NE(bodies[8].find("<tt:Brightness>40</tt:Brightness>"), std::string::npos);
    EXPECT_EQ(bodies[8].find("Exposure"), std::string::npos);
    // Values outside what the camera understands give no request.
    EXPECT_TRUE(ContinuousMoveBody("p", 10, &speed).empty());
    EXPECT_NE(bodies[3].find("<tptz:PresetToken>a&lt;b</tptz:PresetToken>"), std::string::npos);
    // A new preset names no token: the camera chooses it.
    EXPECT_EQ(SetPresetBody("p", "door", "").find("PresetToken"), std::string::npos);
    // Code 1 with a token gives no body, and code 0 needs a token, so both give "".
    EXPECT_TRUE(PresetBody("p", 1, "1").empty());
    EXPECT_TRUE(PresetBody("p", 0, "").empty());
    EXPECT_TRUE(FocusMoveBody("v", 2, 10).empty());
}

TEST(SoapEnvelopeTest, EncoderChangeKeepsEveryOtherValue) {
    const std::string answer =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
        "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"enc0\">"
        "<tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
        "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
        "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
        "</tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength>"
        "<tt:H264Profile>Main</tt:H264Profile></tt:H264>"
        "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
        "</trt:GetVideoEncoderConfigurationResponse></s:Body></s:Envelope>";
    PalisadeVideoEncoderConfiguration changes{};
    // -1 keeps the camera's current encoding. Width, height and frame rate are replaced.
    changes.encoding = -1;
    changes.width = 1280;
    changes.height = 720;
    changes.frame_rate = 15;
    // The body is built from the current reply, so any element not changed is copied through.
    const std::string body = SetEncoderBody(answer, changes);
    ASSERT_FALSE(body.empty());
    // Read back as the camera would.
    const std::string as_answer =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><s:Body>"
        "<trt:GetVideoEncoderConfigurationResponse>" +
        body.substr(body.find("<trt:Configuration"),
                    body.find("<trt:ForcePersistence>") - body.find("<trt:Configuration")) +
        "</trt:GetVideoEncoderConfigurationResponse></s:Body></s:Envelope>";
    // The configuration cut from the body reads back with the new size and rate. Quality, bitrate,
    // GOP length, token and encoding are unchanged. The H264 encoding text reads as code 2.
    EncoderValues values;
    ASSERT_TRUE(ReadVideoEncoderConfiguration(as_answer, &values)) << body;
    EXPECT_EQ(values.token, "enc0");
    EXPECT_EQ(values.encoding, 2);
    EXPECT_EQ(values.width, 1280);
    EXPECT_EQ(values.height, 720);
    EXPECT_EQ(values.frame_rate, 15);
    EXPECT_EQ(values.quality, 5);
    EXPECT_EQ(values.bitrate_limit, 4096);
    EXPECT_EQ(values.gov_length, 50);
    EXPECT_NE(body.find("PT60S"), std::string::npos);
    EXPECT_NE(body.find("<tt:H264Profile>Main</tt:H264Profile>"), std::string::npos);

    changes.encoding = 9;  // no such encoding
    // An unknown encoding code or a reply that won't parse gives no request.
    EXPECT_TRUE(SetEncoderBody(answer, changes).empty());
    EXPECT_TRUE(SetEncoderBody("<broken", PalisadeVideoEncoderConfiguration{}).empty());
}

}  // namespace
