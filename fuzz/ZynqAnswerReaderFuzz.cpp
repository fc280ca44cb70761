// The Zynq answer reader on arbitrary pieces: the input is cut where its first byte says, and
// the rest is fed piece by piece. Every answer stays inside the reader's copy, with zeros behind
// it for the data that a caller reads at offset 8.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/settings/ZynqAnswerReader.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const size_t step = static_cast<size_t>(data[0]) * 7 + 1;
    kestrine::ZynqAnswerReader reader;
    for (size_t at = 1; at < size;) {
        const size_t count = step < size - at ? step : size - at;
        // An exact-size copy, so that reading past the piece is caught.
        const std::vector<uint8_t> piece(data + at, data + at + count);
        at += count;
        const auto status = reader.Feed(piece.data(), piece.size());
        Require(reader.size() <= kestrine::ZynqAnswerReader::kCapacity);
        if (status != kestrine::ZynqAnswerReader::Status::kDone) continue;
        Require(reader.size() >= 2 && reader.frame()[0] == 0x95);
        for (size_t i = reader.size();
             i < kestrine::ZynqAnswerReader::kCapacity + kestrine::ZynqAnswerReader::kDataOffset;
             ++i) {
            Require(reader.frame()[i] == 0);
        }
        if (reader.command() == 0x27 && reader.sub_command() == 0x02) {
            Require(reader.challenge_size() >= 8 && reader.challenge_size() <= 16);
        }
    }
    return 0;
}
