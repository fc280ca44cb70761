/*
 * Tests for the readers in OnvifAnswers, which turn camera SOAP replies into plain structs. Most
 * inputs are captured files under PALISADE_FIXTURES, loaded by fixture() and grouped by camera
 * directory. Each Read function returns false when the reply can't be used and fills its output
 * when it can. IsResponse, FaultReason and ReadFault tell successful replies from SOAP faults.
 * Several tests feed hand-built envelopes to check that malformed XML, DTDs, missing tokens, odd
 * URLs and control characters are refused or removed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OnvifAnswers.h"

namespace {

using namespace palisade;

// Reads the file as raw bytes. A missing file is reported here and yields "", so the caller's own
// assertion then fails too.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(PALISADE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory prefixes for two captured camera models. Case paths are built by appending a reply
// file name.
const char* const kEzviz = "2bad-onvif/ezviz/ds-2de2c400ig-w-w/";
const char* const kDvc = "2bad-onvif/dvc/dcn-bm2220lpr/";

TEST(OnvifAnswersTest, ReadsTheCapturedClocks) {
    struct Case {
        std::string file;
        const char* utc;
    } cases[] = {
        {std::string(kEzviz) + "device.GetSystemDateAndTime.xml", "2026-10-07 17:46:20"},
        {std::string(kDvc) + "device.GetSystemDateAndTime.xml", nullptr},
        {"agsh-onvif/GetSystemDateAndTime.xml", nullptr},
    };
    // Files differ in how they state the time. Every file must give a value above a fixed floor.
    // Only the EZVIZ file is checked against an exact number of seconds.
    for (const Case& c : cases) {
        int64_t seconds = 0;
        ASSERT_TRUE(ReadSystemDateAndTime(fixture(c.file), &seconds)) << c.file;
        EXPECT_GT(seconds, 1300000000) << c.file;
        if (c.utc != nullptr) {
            EXPECT_EQ(seconds, 1791395180) << c.file;
        }
    }
    int64_t seconds = 0;
    // An authorisation fault is not a clock reply, so it gives false whether it comes as a SOAP
    // fault or as a web page.
    EXPECT_FALSE(ReadSystemDateAndTime(
        fixture(std::string(kDvc) + "device.GetSystemDateAndTimeUnauthorizedFault.xml"), &seconds));
    // The EZVIZ 401 answer is an HTML page.
    EXPECT_FALSE(ReadSystemDateAndTime(
        fixture(std::string(kEzviz) + "device.GetSystemDateAndTimeUnauthorizedFault.xml"),
        &seconds));
}

TEST(OnvifAnswersTest, FindsTheServiceAddresses) {
    ServiceAddresses services;
    ASSERT_TRUE(ReadCapabilities(fixture("agsh-onvif/GetCapabilities.xml"), &services));
    EXPECT_EQ(services.media, "http://192.168.68.111/onvif/services");
    EXPECT_EQ(services.ptz, "http://192.168.68.111/onvif/services");
    EXPECT_EQ(services.imaging, "http://192.168.68.111/onvif/services");

    // Declared UTF-16, written in UTF-8: read all the same.
    ServiceAddresses encoder;
    // The device address comes back here. The media and PTZ addresses are the same device URL, as
    // this fixture reports them.
    ASSERT_TRUE(ReadCapabilities(fixture("agsh-onvif/GetCapabilitiesEncoder.xml"), &encoder));
    EXPECT_EQ(encoder.device, "http://192.168.30.65/onvif/device_service");
    EXPECT_EQ(encoder.media, "http://192.168.30.65/onvif/device_service");
    EXPECT_EQ(encoder.ptz, "http://192.168.30.65/onvif/device_service");

    ServiceAddresses listed;
    // GetServices lists addresses in a different layout, yet it fills the same ServiceAddresses
    // fields.
    ASSERT_TRUE(ReadServices(fixture("agsh-onvif/GetServices.xml"), &listed));
    EXPECT_EQ(listed.media, "http://192.168.68.111/onvif/services");
    EXPECT_EQ(listed.ptz, "http://192.168.68.111/onvif/services");
}

TEST(OnvifAnswersTest, ReadsProfileTokens) {
    std::vector<Profile> profiles;
    ASSERT_TRUE(ReadProfiles(fixture("agsh-onvif/GetProfiles.xml"), &profiles));
    // Only the first profile is checked. The assertion keeps the index below from reading past an
    // empty vector.
    ASSERT_GE(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].token, "main");
    EXPECT_EQ(profiles[0].video_source_token, "vidsrc0");
    EXPECT_EQ(profiles[0].video_encoder_token, "main");
    EXPECT_TRUE(profiles[0].has_ptz);
}

TEST(OnvifAnswersTest, ReadsImagingSettings) {
    ImagingValues values;
    ASSERT_TRUE(ReadImagingSettings(fixture("agsh-onvif/imaging.GetImagingSettings.xml"), &values));
    EXPECT_EQ(values.brightness, 255.0f);
    EXPECT_EQ(values.color_saturation, 128.0f);
    EXPECT_EQ(values.contrast, 128.0f);
    EXPECT_EQ(values.sharpness, 128.0f);
    // Modes come back as numeric codes. Exposure and white balance are left unset because this
    // fixture gives no usable value for them.
    EXPECT_EQ(values.focus_mode, 0);
    EXPECT_FALSE(values.exposure_mode.has_value());
    EXPECT_FALSE(values.white_balance_mode.has_value());
}

TEST(OnvifAnswersTest, ReadsEncoderConfigurations) {
    // The single-configuration and list replies must yield the same values. For the list, the
    // values read are those of configuration "main".
    for (const char* file : {"agsh-onvif/media.GetVideoEncoderConfiguration.xml",
                             "agsh-onvif/media.GetVideoEncoderConfigurations.xml"}) {
        EncoderValues values;
        ASSERT_TRUE(ReadVideoEncoderConfiguration(fixture(file), &values)) << file;
        EXPECT_EQ(values.token, "main");
        EXPECT_EQ(values.encoding, 2);
        EXPECT_EQ(values.width, 1920);
        EXPECT_EQ(values.height, 1080);
        EXPECT_EQ(values.quality, 6);
        EXPECT_EQ(values.frame_rate, 5);
        EXPECT_EQ(values.bitrate_limit, 512);
        EXPECT_EQ(values.gov_length, 30);
    }
}

TEST(OnvifAnswersTest, ReadsEncoderOptions) {
    EncoderOptionValues dvc;
    ASSERT_TRUE(ReadVideoEncoderOptions(
        fixture(std::string(kDvc) + "media.GetVideoEncoderConfigurationOptions.xml"), &dvc));
    ASSERT_TRUE(dvc.quality.has_value());
    EXPECT_EQ(dvc.quality->max, 5);
    ASSERT_EQ(dvc.h264.resolutions.size(), 2u);
    EXPECT_EQ(dvc.h264.resolutions[1], std::make_pair(1280, 720));
    EXPECT_EQ(dvc.h264.gov_length->max, 1500);
    EXPECT_EQ(dvc.h264.frame_rate->max, 25);
    // H.264 bitrate bounds come from the Extension element, not the H264 element.
    ASSERT_TRUE(dvc.h264.bitrate.has_value());  // from the Extension
    EXPECT_EQ(dvc.h264.bitrate->min, 512);
    EXPECT_FALSE(dvc.jpeg.present);

    EncoderOptionValues ezviz;
    ASSERT_TRUE(ReadVideoEncoderOptions(
        fixture(std::string(kEzviz) + "media.GetVideoEncoderConfigurationOptions.xml"), &ezviz));
    EXPECT_TRUE(ezviz.h264.present);
    EXPECT_FALSE(ezviz.h264.resolutions.empty());

    // Prefixes left unbound by the mock: read by local name all the same.
    EncoderOptionValues mock;
    // The elements carry prefixes with no xmlns binding, so names are matched by local part.
    ASSERT_TRUE(ReadVideoEncoderOptions(
        fixture("agsh-onvif/media.GetVideoEncoderConfigurationOptions.xml"), &mock));
    EXPECT_EQ(mock.quality->max, 100);
    EXPECT_EQ(mock.jpeg.frame_rate->max, 25);
    EXPECT_EQ(mock.h264.resolutions.size(), 3u);
}

TEST(OnvifAnswersTest, RecognisesPlainResponsesAndFaults) {
    struct Case {
        std::string file;
        const char* element;
        bool response;
        bool fault;
    } cases[] = {
        {std::string(kEzviz) + "ptz.ContinuousMoveWithoutTimeout.xml", "ContinuousMoveResponse",
         true, false},
        {std::string(kEzviz) + "ptz.StopWithoutAxes.xml", "StopResponse", true, false},
        {std::string(kEzviz) + "ptz.GotoPreset.xml", "GotoPresetResponse", true, false},
        {std::string(kEzviz) + "ptz.SetPreset.xml", "SetPresetResponse", true, false},
        {std::string(kEzviz) + "ptz.GotoHomePosition.xml", "GotoHomePositionResponse", true, false},
        {std::string(kEzviz) + "ptz.GotoPresetMissing.xml", "GotoPresetResponse", false, true},
        {std::string(kEzviz) + "device.UnknownActionFault.xml", "GetProfilesResponse", false, true},
        {std::string(kDvc) + "device.UnknownActionFault.xml", "GetProfilesResponse", false, true},
        {std::string(kDvc) + "media.SetVideoEncoderConfiguration.xml",
         "SetVideoEncoderConfigurationResponse", true, false},
        {"agsh-onvif/ptz.ContinuousMove.xml", "ContinuousMoveResponse", true, false},
        {"agsh-onvif/ptz.Stop.xml", "StopResponse", true, false},
        {"agsh-onvif/ptz.GotoPreset.xml", "GotoPresetResponse", true, false},
        {"agsh-onvif/ptz.SetPreset.xml", "SetPresetResponse", true, false},
        {"agsh-onvif/ptz.GotoHomePosition.xml", "GotoHomePositionResponse", true, false},
        {"agsh-onvif/imaging.SetImagingSettings.xml", "SetImagingSettingsResponse", true, false},
        // Not well-formed: neither a response nor a readable fault.
        {"agsh-onvif/Error.xml", "GetProfilesResponse", false, false},
    };
    // Each file is checked both ways. A response must not also read as a fault, and a fault must
    // not also read as the named response.
    for (const Case& c : cases) {
        const std::string answer = fixture(c.file);
        EXPECT_EQ(IsResponse(answer, c.element), c.response) << c.file;
        EXPECT_EQ(FaultReason(answer).has_value(), c.fault) << c.file;
    }
    // The reason text is returned as the camera wrote it.
    EXPECT_EQ(FaultReason(fixture(std::string(kEzviz) + "ptz.GotoPresetMissing.xml")),
              "the parameter value is illegal");
}

TEST(OnvifAnswersTest, ReadsProbeMatches) {
    struct Case {
        std::string file;
        const char* endpoint;
        const char* first_xaddr;
    } cases[] = {
        {std::string(kEzviz) + "discovery.ProbeMatches.xml",
         "urn:uuid:00000000-0000-4000-8000-000000000012", "http://192.0.2.13/onvif/device_service"},
        {std::string(kDvc) + "discovery.ProbeMatches.xml",
         "urn:uuid:00000000-0000-4000-8000-000000000008",
         "http://192.0.2.14:80/onvif/device_service"},
        {std::string(kDvc) + "discovery.ProbeMatchesSharedEndpoint2.xml",
         "urn:uuid:00000000-0000-4000-8000-000000000003",
         "http://192.0.2.14:80/onvif/device_service"},
        {"2bad-onvif/dvc/drn-3282r/discovery.ProbeMatches.xml",
         "urn:uuid:00000000-0000-4000-8000-000000000017",
         "http://192.0.2.14:80/onvif/device_service"},
    };
    // Each capture holds exactly one match. XAddrs may list several URLs, so only its start is
    // compared.
    for (const Case& c : cases) {
        std::vector<ProbeMatch> matches;
        ASSERT_TRUE(ReadProbeMatches(fixture(c.file), &matches)) << c.file;
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].endpoint, c.endpoint);
        EXPECT_EQ(matches[0].xaddrs.rfind(c.first_xaddr, 0), 0u) << matches[0].xaddrs;
        EXPECT_NE(matches[0].scopes.find("onvif://www.onvif.org/"), std::string::npos);
    }
}

TEST(OnvifAnswersTest, HostileAnswersFailCleanly) {
    const std::string envelope_start =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
    // Each input must be refused by three readers. It is empty, not XML, cut short, uses an
    // internal entity, points to an external DTD, has a profile with no token, or is 2 MiB of
    // spaces.
    const std::string cases[] = {
        "",
        "not xml",
        envelope_start,  // cut short
        "<!DOCTYPE s [<!ENTITY a \"aaaa\">]>" + envelope_start +
            "<GetProfilesResponse><Profiles token=\"&a;\"/></GetProfilesResponse></s:Body>"
            "</s:Envelope>",
        "<!DOCTYPE x SYSTEM \"http://192.0.2.1/x.dtd\">" + envelope_start +
            "<GetProfilesResponse><Profiles token=\"p\"/></GetProfilesResponse></s:Body>"
            "</s:Envelope>",
        envelope_start +
            "<GetProfilesResponse><Profiles/></GetProfilesResponse></s:Body>"
            "</s:Envelope>",
        std::string(2 << 20, ' '),
    };
    for (const std::string& answer : cases) {
        std::vector<Profile> profiles;
        EXPECT_FALSE(ReadProfiles(answer, &profiles)) << answer.substr(0, 80);
        EncoderValues encoder;
        EXPECT_FALSE(ReadVideoEncoderConfiguration(answer, &encoder));
        int64_t seconds;
        EXPECT_FALSE(ReadSystemDateAndTime(answer, &seconds));
    }
    // Out-of-range numbers and URLs that are no http URL are left out.
    const std::string odd =
        envelope_start +
        "<GetCapabilitiesResponse><Capabilities><Media><XAddr>file:///etc/passwd</XAddr></Media>"
        "<PTZ><XAddr>http://a b/</XAddr></PTZ><Imaging><XAddr>http://192.0.2.1/i</XAddr>"
        "</Imaging></Capabilities></GetCapabilitiesResponse></s:Body></s:Envelope>";
    ServiceAddresses services;
    // The reply as a whole is accepted. Only the file: URL and the URL with a space are dropped,
    // which leaves their fields empty.
    ASSERT_TRUE(ReadCapabilities(odd, &services));
    EXPECT_TRUE(services.media.empty());
    EXPECT_TRUE(services.ptz.empty());
    EXPECT_EQ(services.imaging, "http://192.0.2.1/i");
}

TEST(OnvifAnswersTest, ReadsTheCamerasFaults) {
    struct Case {
        std::string file;
        const char* code;
        std::vector<std::string> subcodes;
        const char* reason;
    } cases[] = {
        {std::string(kEzviz) + "ptz.GotoPresetMissing.xml", "env:Sender",
         {"ter:InvalidArgVal", "ter:InvalidParameter"}, "the parameter value is illegal"},
        {std::string(kEzviz) + "device.UnknownActionFault.xml", "env:Receiver",
         {"ter:ActionNotSupported", "ter:InvalidOperation"}, "Optional Action Not Implemented"},
        {std::string(kDvc) + "device.UnknownActionFault.xml", "SOAP-ENV:Sender", {},
         "Method 'GetNonExistentThing' not implemented: method name or namespace not recognized"},
    };
    for (const Case& c : cases) {
        Fault fault;
        ASSERT_TRUE(ReadFault(fixture(c.file), &fault)) << c.file;
        EXPECT_EQ(fault.code, c.code);
        // Subcodes come back in nesting order. A fault with no Subcode gives an empty list.
        EXPECT_EQ(fault.subcodes, c.subcodes);
        EXPECT_EQ(fault.reason, c.reason);
    }
    Fault fault;
    // An unauthorised camera may answer with a web page: no fault to read.
    EXPECT_FALSE(ReadFault(
        fixture(std::string(kEzviz) + "device.GetSystemDateAndTimeUnauthorizedFault.xml"), &fault));
    EXPECT_FALSE(ReadFault(fixture("agsh-onvif/ptz.Stop.xml"), &fault));
    // Control characters from the camera never reach a terminal.
    ASSERT_TRUE(ReadFault(
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><s:Fault>"
        "<s:Reason><s:Text>bad&#9;thing&#13;now</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>",
        &fault));
    // The tab and carriage return, given as character references, each become a space.
    EXPECT_EQ(fault.reason, "bad thing now");
}

TEST(OnvifAnswersTest, ReadsPresetTokensProfilesAndImagingOptions) {
    std::string token;
    // The same output string is reused. Each successful read overwrites it.
    ASSERT_TRUE(ReadSetPresetToken(fixture(std::string(kEzviz) + "ptz.SetPreset.xml"), &token));
    EXPECT_EQ(token, "1");
    ASSERT_TRUE(ReadSetPresetToken(fixture("agsh-onvif/ptz.SetPreset.xml"), &token));
    EXPECT_EQ(token, "20");
    // A fault reply carries no preset token.
    EXPECT_FALSE(ReadSetPresetToken(fixture(std::string(kEzviz) + "ptz.GotoPresetMissing.xml"),
                                    &token));

    std::vector<Profile> profiles;
    ASSERT_TRUE(ReadProfiles(fixture("agsh-onvif/GetProfiles.xml"), &profiles));
    EXPECT_EQ(profiles[0].name, "main");
    EXPECT_GT(profiles[0].width, 0);

    ImagingRanges ranges;
    ASSERT_TRUE(ReadImagingOptions(fixture("agsh-onvif/imaging.GetOptions.xml"), &ranges));
    ASSERT_TRUE(ranges.brightness.has_value());
    EXPECT_EQ(ranges.brightness->min, 0.0f);
    EXPECT_EQ(ranges.brightness->max, 255.0f);
    EXPECT_FALSE(ranges.exposure_time.has_value());

    const std::string start =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
    std::vector<Preset> presets;
    // The preset whose token holds a newline and the preset with no token are both dropped, so one
    // of three is kept. A space inside a token is allowed.
    ASSERT_TRUE(ReadPresets(start +
                                "<GetPresetsResponse><Preset token=\"a b\"><Name>x</Name></Preset>"
                                "<Preset token=\"bad&#10;token\"/><Preset><Name>none</Name>"
                                "</Preset></GetPresetsResponse></s:Body></s:Envelope>",
                            &presets));
    // Tokens that could not be sent back as they are are left out.
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].token, "a b");
    EXPECT_EQ(presets[0].name, "x");
}

}  // namespace
