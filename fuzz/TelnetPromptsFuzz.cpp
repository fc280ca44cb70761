// The telnet prompt scanner on arbitrary output in pieces: the kept tail stays bounded and never
// holds a whole prompt.
#include <cstddef>
#include <cstdint>

#include "Kestrine/settings/TelnetPrompts.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrine::TelnetPromptScanner scanner;
    // The first byte sets the piece length, as reads of a connection would cut the output.
    const size_t piece = size == 0 ? 1 : data[0] % 16 + 1;
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t count = size - offset < piece ? size - offset : piece;
        const kestrine::TelnetPrompt prompt = scanner.Feed(data + offset, count);
        Require(scanner.tail().size() <= kestrine::TelnetPromptScanner::kTailMax);
        if (prompt != kestrine::TelnetPrompt::None) Require(scanner.tail().empty());
    }
    return 0;
}
