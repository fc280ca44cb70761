// One target per reader of device answers; ONVIF_READER picks it at build time.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "OnvifAnswers.h"
#include "OnvifRequests.h"
#include "WsDiscovery.h"

// With ONVIF_READER undefined or outside 1 to 11, no branch is built and the target only returns;
// otherwise every result is dropped, so only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace palisade;
    // The view keeps every input byte, zeros included, so a reader that stops at a zero would see
    // less than it is given.
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
#if ONVIF_READER == 1
    int64_t seconds;
    ReadSystemDateAndTime(answer, &seconds);
#elif ONVIF_READER == 2
    ServiceAddresses services;
    // Both readers are given the same ServiceAddresses, so the second may start from what the
    // first left in it.
    ReadCapabilities(answer, &services);
    ReadServices(answer, &services);
#elif ONVIF_READER == 3
    std::vector<Profile> profiles;
    ReadProfiles(answer, &profiles);
#elif ONVIF_READER == 4
    ImagingValues values;
    ReadImagingSettings(answer, &values);
#elif ONVIF_READER == 5
    EncoderValues values;
    ReadVideoEncoderConfiguration(answer, &values);
    // The braces zero every field; only these three are set before the body is built from the
    // answer.
    PalisadeVideoEncoderConfiguration changes{};
    changes.encoding = 2;
    changes.width = 640;
    changes.gov_length = 10;
    SetEncoderBody(answer, changes);
#elif ONVIF_READER == 6
    EncoderOptionValues values;
    ReadVideoEncoderOptions(answer, &values);
#elif ONVIF_READER == 7
    std::vector<ProbeMatch> matches;
    ReadRelatesTo(answer);
    if (ReadProbeMatches(answer, &matches)) {
        // Summaries are made only after ReadProbeMatches reports success, so they see only matches
        // it accepted.
        for (const ProbeMatch& match : matches) MatchSummary("192.0.2.1", match, 1024);
    }
#elif ONVIF_READER == 8
    FaultReason(answer);
    Fault fault;
    ReadFault(answer, &fault);
    IsResponse(answer, "GetProfilesResponse");
#elif ONVIF_READER == 9
    DeviceInformation information;
    ReadDeviceInformation(answer, &information);
    std::string uri;
    ReadMediaUri(answer, &uri);
#elif ONVIF_READER == 10
    std::vector<Preset> presets;
    ReadPresets(answer, &presets);
    std::string token;
    ReadSetPresetToken(answer, &token);
#elif ONVIF_READER == 11
    ImagingRanges ranges;
    ReadImagingOptions(answer, &ranges);
#endif
    return 0;
}
