// A serial device's identity answer, from an exact-size copy of the input: every text it yields
// stays within its field, and the version reads as three numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Kestrine/devices/SerialIdentity.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::vector<uint8_t> answer(data, data + size);
    kestrine::SerialIdentity identity;
    if (!kestrine::ParseSerialIdentity(answer.data(), answer.size(), &identity)) return 0;
    Require(size >= 5 && answer[0] == 0xFF && answer[4] == 0x01);
    Require(identity.name.size() <= 16 && identity.model.size() <= 16);
    Require(!identity.serial.empty() && identity.serial.size() <= 10);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    char rest = 0;
    Require(std::sscanf(identity.version.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &rest) ==
            3);
    Require(major < 256 && minor < 10 && patch < 10);
    return 0;
}
