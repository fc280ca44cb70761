// The Zynq record parser on arbitrary bytes: every getter on an exact-size copy of the input,
// each result empty or of its fixed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestrine/discovery/XZynqParaParse.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// Empty, or exactly `size` characters long.
void RequireSize(const std::string& text, size_t size) {
    Require(text.empty() || text.size() == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    XZynqParaParse parse;
    Require(parse.Parse(reinterpret_cast<const char*>(data), static_cast<int>(size)) == (size > 0));

    // Through a copy, so that reading the copy proves it owns its bytes.
    XZynqParaParse copy;
    copy = parse;
    const XZynqParaParse& p = copy;
    RequireSize(p.GetProtoVersion(), 2);
    RequireSize(p.GetType(), 5);
    Require(p.GetModel().size() <= 11);
    RequireSize(p.GetBspVersion(), 2);
    Require(p.GetAppVersion().size() <= 15);
    RequireSize(p.GetSN(), 11);
    RequireSize(p.GetMacAddr(), 17);
    Require(p.GetIpAddr().size() <= 15 && p.GetNetMaskAddr().size() <= 15);
    Require(p.GetGateway().size() <= 15 && p.GetDNS1().size() <= 15 && p.GetDNS2().size() <= 15);
    const std::string name = p.GetDeviceName();
    Require(name.empty() || name.size() == 32 || name == p.GetType());
    RequireSize(p.GetUserCustomModel(), 33);
    const int dhcp = p.GetDHCP();
    Require(dhcp >= -1 && dhcp <= 255);
    Require((dhcp == -1) == (size < 37 || data[0] == 0));
    return 0;
}
