// A stand-in for the ONVIF client library, loaded by the search under test in its place. It
// fills the detection slots as the environment says and remembers how it was called:
//   FAKE_PALISADE_COUNT   the count it reports (slots beyond 64 are not written)
//   FAKE_PALISADE_TEXT    the text of slot 0 instead of "<adapter> #0"
//   FAKE_PALISADE_UNTERMINATED  when set, slot 0 is 1024 'x' without a terminating zero

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSlots = 64;
constexpr size_t kSlotSize = 1024;

std::string& calls() {
    static std::string text;
    return text;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int OnvifDectedIPC(const char* local_ip,
                                                                     char* buffer, int* count) {
    // The caller must hand over an empty buffer and count each time.
    const bool zeroed = *count == 0 && std::all_of(buffer, buffer + kSlots * kSlotSize,
                                                   [](char c) { return c == 0; });
    calls() += std::string(local_ip) + (zeroed ? " zeroed\n" : " dirty\n");

    const char* wanted = std::getenv("FAKE_PALISADE_COUNT");
    const int reported = wanted != nullptr ? std::atoi(wanted) : 0;
    for (int i = 0; i < std::min(reported, kSlots); ++i) {
        char* slot = buffer + i * kSlotSize;
        std::snprintf(slot, kSlotSize, "%s #%d", local_ip, i);
    }
    if (reported > 0 && std::getenv("FAKE_PALISADE_TEXT") != nullptr) {
        std::snprintf(buffer, kSlotSize, "%s", std::getenv("FAKE_PALISADE_TEXT"));
    }
    if (reported > 0 && std::getenv("FAKE_PALISADE_UNTERMINATED") != nullptr) {
        std::memset(buffer, 'x', kSlotSize);
    }
    *count = reported;
    return 0;
}

// One line per call: the adapter address and whether buffer and count arrived zeroed.
extern "C" __attribute__((visibility("default"))) const char* FakePalisadeCalls() {
    return calls().c_str();
}
