#pragma once

#include <string>
#include <string_view>

#include "OnvifAnswers.h"

// WS-Discovery of ONVIF devices.
namespace palisade {

// A Probe for network video transmitters with this message id ("uuid:...").
std::string ProbeMessage(std::string_view message_id);
// The one-line summary of an answer from `from` (control characters blanked), at most
// `limit` - 1 bytes.
std::string MatchSummary(std::string_view from, const ProbeMatch& match, size_t limit);
// Probes from the adapter address a few times, collects the answers for a bounded time,
// de-duplicated by endpoint address, into 64 slots of 1024 bytes; *count is the number filled.
int Detect(const char* local_ip, char* buffer, int* count);

}  // namespace palisade
