// A camera's identity answer as text, from an exact-size copy of the input: it never holds a
// zero byte and leaves the buffer's last byte for the terminating zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrine/devices/UvcExtensionUnit.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::vector<uint8_t> answer(data, data + size);
    const std::string text = kestrine::UvcIdentityText(answer.data(), answer.size());
    Require(size == 0 ? text.empty() : text.size() < size);
    Require(text.find('\0') == std::string::npos);
    Require(text == std::string(answer.begin(), answer.begin() + static_cast<long>(text.size())));
    return 0;
}
