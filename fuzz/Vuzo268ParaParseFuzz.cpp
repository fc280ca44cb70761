// The Vuzo268 answer parser on arbitrary bytes: every accessor on an exact-size copy of the
// input, each result empty or of its fixed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestrine/discovery/XVuzo268ParaParse.h"

namespace {

// Any failed check stops the process with a trap instruction, and the fuzzer records the input
// that caused it as a crash.
void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void RequireSize(const std::string& text, size_t size) {
    // Each fixed-form text must be either absent or exactly its length. For example, a MAC text of
    // 16 characters traps, while an empty one passes.
    Require(text.empty() || text.size() == size);
}

// The subclass only makes extFuncFlag publicly reachable, so that the flags can be checked against
// the model text and the device state below.
class Parser : public XVuzo268ParaParse {
public:
    using XVuzo268ParaParse::extFuncFlag;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Parser parse;
    const bool accepted = parse.Parse(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // Parse must succeed exactly when the input starts with the bytes 0xFD 0xBA. A one-byte input,
    // or one starting 0xFD 0xBB, must be refused.
    Require(accepted == (size >= 2 && data[0] == 0xFD && data[1] == 0xBA));

    // Through a copy, so that reading the copy proves it owns its bytes.
    const Parser p(parse);
    Require(accepted == (p.ackIdentify() == 0xFDBA));
    (void)p.GetAdditionIdentify();
    (void)p.GetCrc();
    RequireSize(p.GetOnlyCode(), 4);
    RequireSize(p.GetDeviceName(), 8);
    (void)p.GetDeviceType();
    (void)p.GetReserveType();
    (void)p.GetProductType();
    Require(p.GetHardwareVersion().size() <= 23);
    Require(p.GetSoftWareVersion().size() <= 15 && p.GetBuildVersion().size() <= 15);
    RequireSize(p.GetLanguageVersion(), 4);
    (void)p.GetVideoCommunicaProtocol();
    (void)p.GetManageCommunicaProtocol();
    RequireSize(p.GetMD5Encrypt(), 16);
    Require(p.GetIPAddr().size() <= 15 && p.GetSubnetMask().size() <= 15);
    RequireSize(p.GetMACAddr(), 17);
    (void)p.GetAdditionLength();
    Require(p.GetGateway().size() <= 15);
    (void)p.GetPrivateProtocolPort();
    (void)p.GetHttpPort();
    (void)p.GetRtspPort();
    const std::string model = p.GetProductModel();
    RequireSize(model, 24);
    const uint32_t flags = p.extFuncFlag();
    // Once the input reaches 127 bytes, the model text's last character must equal the top byte of
    // the flags.
    if (!model.empty() && size >= 127) Require(static_cast<uint8_t>(model[23]) == flags >> 24);
    const te_Vuzo268State state = p.GetDeviceStateQueue();
    Require(state >= VUZO268_STATE_NONE && state <= VUZO268_STATE_BIT4);
    // A state other than none must have its own bit set in the flags. A state of value 3, for
    // example, needs flags & 8.
    if (state != VUZO268_STATE_NONE) Require((flags & (1u << state)) != 0);
    return 0;
}
