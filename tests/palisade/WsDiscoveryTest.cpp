// Our client's side of WS-Discovery: the one-line summary that goes into a detection slot.

#include <gtest/gtest.h>

#include <string>

#include "WsDiscovery.h"

namespace {

TEST(WsDiscoveryTest, SummaryIsOneLineThatFitsItsSlot) {
    palisade::ProbeMatch plain;
    plain.endpoint = "urn:uuid:1";
    plain.xaddrs = "http://192.0.2.7/onvif/device_service http://[fe80::1]/onvif/device_service";
    plain.scopes = "onvif://www.onvif.org/name/A onvif://www.onvif.org/type/ptz";
    palisade::ProbeMatch broken = plain;
    broken.scopes = "onvif://www.onvif.org/name/A\r\nB\tC\x7f";
    palisade::ProbeMatch huge = plain;
    huge.scopes = std::string(5000, 's');

    // The expected layout is the host, then xaddrs=, endpoint= and scopes= fields joined by single
    // spaces, each value kept as given.
    const std::string plain_line =
        "192.0.2.7 xaddrs=http://192.0.2.7/onvif/device_service "
        "http://[fe80::1]/onvif/device_service endpoint=urn:uuid:1 "
        "scopes=onvif://www.onvif.org/name/A onvif://www.onvif.org/type/ptz";
    // match refers to the locals above, which outlive the array. In the blanking case the scopes
    // name/A\r\nB\tC\x7f become name/A  B C with a trailing space: each control byte becomes one
    // space. In the cut case the expected text is 1023 bytes, one short of the 1024 slot.
    struct Case {
        const char* name;
        const palisade::ProbeMatch& match;
        size_t limit;
        std::string line;
    } cases[] = {
        {"plain", plain, 1024, plain_line},
        {"control characters blanked", broken, 1024,
         plain_line.substr(0, plain_line.find(" onvif://www.onvif.org/type")) + "  B C "},
        {"cut to the slot", huge, 1024,
         plain_line.substr(0, plain_line.find("scopes=") + 7) +
             std::string(1023 - 7 - plain_line.find("scopes="), 's')},
        {"tiny slot", plain, 10, "192.0.2.7"},
        {"no room at all", plain, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = palisade::MatchSummary("192.0.2.7", c.match, c.limit);
        EXPECT_EQ(line, c.line);
        // A summary leaves at least one byte of its slot unused; the max with 1 makes a zero slot
        // expect the empty line.
        EXPECT_LT(line.size(), std::max<size_t>(c.limit, 1));
    }
}

}  // namespace
