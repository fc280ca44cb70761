// The RV1109 answer parser on arbitrary text: no getter may throw or read outside the document,
// and a copy reads the same as its source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestrine/discovery/XRV1109ParaParse.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

using Getter = std::string (XRV1109ParaParse::*)() const;

const Getter kGetters[] = {
    &XRV1109ParaParse::GetType,       &XRV1109ParaParse::GetModel,
    &XRV1109ParaParse::GetBspVersion, &XRV1109ParaParse::GetAppVersion,
    &XRV1109ParaParse::GetSN,         &XRV1109ParaParse::GetMacAddr,
    &XRV1109ParaParse::GetIpAddr,     &XRV1109ParaParse::GetNetMaskAddr,
    &XRV1109ParaParse::GetGateway,    &XRV1109ParaParse::GetDNS1,
    &XRV1109ParaParse::GetDNS2,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parse reads up to the first zero, as it does a received payload.
    const std::string text(reinterpret_cast<const char*>(data), size);
    XRV1109ParaParse parse;
    const bool parsed = parse.Parse(text.c_str());

    const XRV1109ParaParse copy(parse);
    for (Getter getter : kGetters) Require((parse.*getter)() == (copy.*getter)());
    Require(parse.GetMacAddr().find(':') == std::string::npos);
    const int dhcp = parse.GetDHCP();
    Require(dhcp == 0 || dhcp == 1);
    Require(dhcp == ((parse.GetIpAddr().empty() || parse.GetIpAddr() == "static") ? 0 : 1));
    if (!parsed) Require(parse.GetIpAddr().empty() && parse.GetType().empty());
    return 0;
}
