// The Vuzo268 settings answer parser on arbitrary datagrams, each an exact-size copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/settings/Vuzo268SettingsPackets.h"

using Packets = kestrine::Vuzo268SettingsPackets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::vector<uint8_t> datagram(data, data + size);
    // 0xEE marks "untouched". An unrecognised datagram must leave status as it was, and a
    // recognised one must put the datagram's fifth byte there, which needs at least five bytes.
    uint8_t status = 0xEE;
    const Packets::Answer answer = Packets::ParseAnswer(datagram.data(), datagram.size(), &status);
    if (answer == Packets::Answer::kNone) {
        if (status != 0xEE) __builtin_trap();
    } else if (size < 5 || status != datagram[4]) {
        __builtin_trap();
    }
    return 0;
}
