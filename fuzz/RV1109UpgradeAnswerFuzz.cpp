// The RV1109 upgrade's reader of device answers on arbitrary bytes, cut into reads of a size the
// first byte picks (0: one byte at a time): it must never read outside them, never keep more
// than one answer's worth between reads, and every answer it gives must be a whole one.
#include <cstddef>
#include <cstdint>

#include "Kestrine/upgrade/RV1109UpgradeReader.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

// The longest unfinished "HTTP/" a read may end with.
constexpr size_t kCarry = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Kind = kestrine::RV1109UpgradeAnswer::Kind;
    const size_t piece = size == 0 ? 1 : 1 + static_cast<size_t>(data[0]) * 16;
    kestrine::RV1109UpgradeReader reader;
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t count = size - offset < piece ? size - offset : piece;
        for (const auto& answer : reader.Feed(data + offset, count)) {
            Require(answer.kind >= Kind::UpdateFile && answer.kind <= Kind::Other);
            if (answer.kind != Kind::Status) {
                Require(answer.update_status == 0 && answer.progress == 0);
            }
        }
        Require(reader.pending() <= kestrine::RV1109Answer::kLimit + kCarry);
    }
    return 0;
}
