// The Zynq upgrade's frame reader on arbitrary pieces: the input is cut where its first byte
// says, and the rest is fed piece by piece. Every frame it gives is one of the upgrade's, and
// what it holds back stays shorter than a frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/upgrade/ZynqUpgradeAnswerReader.h"

namespace {

using Reader = kestrine::ZynqUpgradeAnswerReader;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const size_t step = static_cast<size_t>(data[0]) * 5 + 1;
    Reader reader;
    size_t taken = 0;
    for (size_t at = 1; at < size;) {
        const size_t count = step < size - at ? step : size - at;
        // An exact-size copy, so that reading past the piece is caught.
        const std::vector<uint8_t> piece(data + at, data + at + count);
        at += count;
        for (const Reader::Answer& answer : reader.Feed(piece.data(), piece.size())) {
            Require(answer.size >= 4 && answer.size <= Reader::kMaxFrame);
            // A frame of its kind's length; a challenge may carry the rest of its block.
            const long length = Reader::FrameLength(answer.bytes.data(), answer.size);
            const bool challenge = answer.command() == 0x27 && answer.sub_command() == 0x02;
            Require(challenge ? length == 11 : length == static_cast<long>(answer.size));
            for (size_t i = answer.size; i < answer.bytes.size(); ++i) {
                Require(answer.bytes[i] == 0);
            }
            taken += answer.size;
        }
        Require(reader.pending() < Reader::kMaxFrame);
    }
    // Every byte is in a frame, skipped, or held back.
    Require(taken + reader.skipped() + reader.pending() == size - 1);
    return 0;
}
