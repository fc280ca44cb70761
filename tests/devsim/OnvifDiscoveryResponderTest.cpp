// The simulated camera's WS-Discovery responder: which datagrams it answers and how, read back
// with our client's own readers, and its socket on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DiscoverySimulator.h"
#include "OnvifAnswers.h"
#include "OnvifDiscoveryResponder.h"
#include "WsDiscovery.h"
#include "support/Command.h"

using kestrine::devsim::OnvifDiscoveryResponder;
using Fault = OnvifDiscoveryResponder::Fault;

namespace {

// The p prefix is bound to a non-camera namespace so probes can name types and elements that look
// like camera ones but live elsewhere.
const char* const kEnvelope =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:p=\"http://example.com/printers\">";

// A probe with this header content and Probe content.
std::string probe(const std::string& header, const std::string& body) {
    // The header goes in unchanged, so a probe without an id() header has no message id at all.
    return std::string(kEnvelope) + "<s:Header>" + header + "</s:Header><s:Body><d:Probe>" + body +
           "</d:Probe></s:Body></s:Envelope>";
}

std::string id(const std::string& message_id) {
    return "<a:MessageID>" + message_id + "</a:MessageID>";
}

// Port 0 leaves the port to the kernel and join_group false keeps the socket off the multicast
// group, so Start works outside a private namespace; the xaddrs, endpoint and metadata version are
// checked against each answer.
OnvifDiscoveryResponder::Options cameraOptions() {
    OnvifDiscoveryResponder::Options options;
    options.join_group = false;
    options.port = 0;
    options.xaddrs = "http://192.0.2.7:8080/onvif/device_service";
    options.endpoint = "urn:uuid:00000000-0000-4000-8000-0000000000aa";
    options.metadata_version = 7;
    return options;
}

// Every probe here gets exactly one ProbeMatch: no types, the device or camera type, an undeclared
// prefix with the camera's local name, a scope matched by path prefix or exactly by strcmp0.
TEST(OnvifDiscoveryResponderTest, AnswersProbesForACameraWithItsProbeMatch) {
    struct Case {
        const char* name;
        std::string probe;
        std::string message_id;
    };
    const Case cases[] = {
        {"our client's probe", palisade::ProbeMessage("uuid:1"), "uuid:1"},
        {"device type", probe(id("uuid:2"), "<d:Types>tds:Device</d:Types>"), "uuid:2"},
        {"both types",
         probe(id("uuid:3"), "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"), "uuid:3"},
        {"empty types", probe(id("uuid:4"), "<d:Types/>"), "uuid:4"},
        {"no types at all", probe(id("uuid:5"), ""), "uuid:5"},
        {"undeclared prefix", probe(id("uuid:6"), "<d:Types>x:NetworkVideoTransmitter</d:Types>"),
         "uuid:6"},
        {"scope prefix", probe(id("uuid:7"), "<d:Scopes>onvif://www.onvif.org/type/</d:Scopes>"),
         "uuid:7"},
        {"exact scope",
         probe(id("uuid:8"),
               "<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0\">"
               "onvif://www.onvif.org/name/Kestrine</d:Scopes>"),
         "uuid:8"},
        {"markup in the message id", probe(id("uuid:a&lt;b&amp;c"), ""), "uuid:a<b&c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh responder per case keeps the probe record and counters to this case alone.
        OnvifDiscoveryResponder responder(cameraOptions());
        const auto answers = responder.Answer(c.probe, "192.0.2.1", 3702);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(palisade::ReadRelatesTo(answers[0]), c.message_id);
        std::vector<palisade::ProbeMatch> matches;
        ASSERT_TRUE(palisade::ReadProbeMatches(answers[0], &matches));
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].endpoint, "urn:uuid:00000000-0000-4000-8000-0000000000aa");
        EXPECT_EQ(matches[0].xaddrs, "http://192.0.2.7:8080/onvif/device_service");
        // The answer always lists both types and the configured scopes, whatever the probe asked
        // for.
        EXPECT_EQ(matches[0].types, "dn:NetworkVideoTransmitter tds:Device");
        EXPECT_EQ(matches[0].scopes, cameraOptions().scopes);
        EXPECT_NE(answers[0].find("<wsdd:MetadataVersion>7</wsdd:MetadataVersion>"),
                  std::string::npos);
        const auto probes = responder.probes();
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].message_id, c.message_id);
        EXPECT_TRUE(probes[0].answered);
    }
}

// Datagrams that are no probe count as ignored and leave no record; probes this camera doesn't
// match are recorded, unanswered, and not counted as ignored.
TEST(OnvifDiscoveryResponderTest, IgnoresWhatIsNoProbeForACamera) {
    const std::string full = palisade::ProbeMessage("uuid:1");
    struct Case {
        const char* name;
        std::string datagram;
        bool is_probe;  // a probe, just not for this camera
    };
    std::vector<Case> cases = {
        {"empty", "", false},
        {"garbage", std::string("\x00\xff<<>>&&;", 9), false},
        {"no message id", probe("", ""), false},
        {"another action",
         probe(id("uuid:1") +
                   "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve</a:Action>",
               ""),
         false},
        {"another body",
         std::string(kEnvelope) + "<s:Header>" + id("uuid:1") +
             "</s:Header><s:Body><d:Hello/></s:Body></s:Envelope>",
         false},
        {"entities", "<!DOCTYPE s:Envelope [<!ENTITY e \"uuid:1\">]>" + probe(id("&e;"), ""),
         false},
        {"another type", probe(id("uuid:1"), "<d:Types>p:Printer</d:Types>"), true},
        {"one of two types unknown",
         probe(id("uuid:1"), "<d:Types>dn:NetworkVideoTransmitter p:Printer</d:Types>"), true},
        {"type in another namespace",
         probe(id("uuid:1"), "<d:Types>p:NetworkVideoTransmitter</d:Types>"), true},
        {"another scope",
         probe(id("uuid:1"), "<d:Scopes>onvif://www.onvif.org/name/Other</d:Scopes>"), true},
        {"scope cut inside a segment",
         probe(id("uuid:1"), "<d:Scopes>onvif://www.onvif.org/name/Kes</d:Scopes>"), true},
        {"unknown matching rule",
         probe(id("uuid:1"), "<d:Scopes MatchBy=\"urn:x\">onvif://www.onvif.org/</d:Scopes>"),
         true},
    };
    // Our own probe cut anywhere short of its end.
    for (size_t size = 0; size < full.size() - 1; ++size) {
        // Sizes run from 0 to full.size() - 2, so for a 300-character probe the prefixes are 0 to
        // 298 characters long.
        cases.push_back({"cut short", full.substr(0, size), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.datagram.size()) + " bytes");
        OnvifDiscoveryResponder responder(cameraOptions());
        EXPECT_TRUE(responder.Answer(c.datagram, "192.0.2.1", 3702).empty());
        // Exactly one of the two counters moves per datagram: ignored for non-probes, the probe
        // list for probes.
        EXPECT_EQ(responder.ignored(), c.is_probe ? 0u : 1u);
        EXPECT_EQ(responder.probes().size(), c.is_probe ? 1u : 0u);
    }
}

TEST(OnvifDiscoveryResponderTest, FaultSwitchesChangeTheAnswers) {
    struct Case {
        Fault fault;
        // Answers to a probe, to the same probe again and to a new probe.
        size_t first, repeated, fresh;
        bool readable;
    };
    // SkipFirst answers only the repeated probe, Duplicate sends two answers each time, and
    // Malformed sends one answer that the ProbeMatches reader rejects.
    const Case cases[] = {
        {Fault::None, 1, 1, 1, true},       {Fault::Silent, 0, 0, 0, true},
        {Fault::SkipFirst, 0, 1, 0, true},  {Fault::Duplicate, 2, 2, 2, true},
        {Fault::Malformed, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        auto options = cameraOptions();
        options.fault = c.fault;
        OnvifDiscoveryResponder responder(options);
        const auto first = responder.Answer(palisade::ProbeMessage("uuid:1"), "192.0.2.1", 1);
        const auto repeated = responder.Answer(palisade::ProbeMessage("uuid:1"), "192.0.2.1", 1);
        const auto fresh = responder.Answer(palisade::ProbeMessage("uuid:2"), "192.0.2.1", 1);
        EXPECT_EQ(first.size(), c.first);
        EXPECT_EQ(repeated.size(), c.repeated);
        EXPECT_EQ(fresh.size(), c.fresh);
        for (const auto& answers : {first, repeated, fresh}) {
            for (const std::string& answer : answers) {
                std::vector<palisade::ProbeMatch> matches;
                EXPECT_EQ(palisade::ReadProbeMatches(answer, &matches), c.readable);
            }
        }
        const auto probes = responder.probes();
        // The repeated probe with the same message id is recorded again rather than dropped as a
        // duplicate.
        ASSERT_EQ(probes.size(), 3u) << "every probe is recorded, answered or not";
        EXPECT_EQ(probes[1].answered, c.repeated > 0);
        // answers() counts datagrams sent, so Duplicate totals 6.
        EXPECT_EQ(responder.answers(), c.first + c.repeated + c.fresh);
    }
}

TEST(OnvifDiscoveryResponderTest, AnswersByUnicastToTheSender) {
    OnvifDiscoveryResponder responder(cameraOptions());
    std::string error;
    ASSERT_TRUE(responder.Start(&error)) << error;

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in local = kestrine::test::Ipv4Address("127.0.0.1", 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    const sockaddr_in to = kestrine::test::Ipv4Address("127.0.0.1", responder.port());
    for (const std::string& datagram :
         {std::string("garbage"), palisade::ProbeMessage("uuid:77")}) {
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(datagram.size()));
    }
    // Datagrams are handled in order, so once the probe is recorded the garbage has been counted
    // as ignored.
    ASSERT_TRUE(responder.WaitForProbes(1, std::chrono::seconds(5)));
    EXPECT_EQ(responder.ignored(), 1u);
    const auto probes = responder.probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].from, "127.0.0.1");
    // The recorded port is the one the kernel gave the test's socket.
    EXPECT_EQ(probes[0].port, ntohs(bound.sin_port));

    // The answer was sent before the probe was recorded: it is waiting, and it is the only one.
    char buffer[8192];
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    const ssize_t received = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &from_size);
    ASSERT_GT(received, 0);
    // The answer comes from the responder's own listening port.
    EXPECT_EQ(ntohs(from.sin_port), responder.port());
    EXPECT_EQ(palisade::ReadRelatesTo(std::string(buffer, static_cast<size_t>(received))),
              "uuid:77");
    // A second nonblocking receive fails, showing the garbage datagram drew no answer.
    EXPECT_LT(recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT), 0);
    close(fd);
    responder.Stop();
}

// Joining the multicast group would touch the host's real network, so Start must fail with an
// error naming the private network namespace; inside one, the test is skipped.
TEST(OnvifDiscoveryResponderTest, JoinsTheGroupOnlyInAPrivateNamespace) {
    if (kestrine::devsim::InPrivateNetworkNamespace()) {
        GTEST_SKIP() << "this test process already runs in a private network namespace";
    }
    auto options = cameraOptions();
    options.join_group = true;
    OnvifDiscoveryResponder responder(options);
    std::string error;
    EXPECT_FALSE(responder.Start(&error));
    EXPECT_NE(error.find("private network namespace"), std::string::npos) << error;
}

}  // namespace
