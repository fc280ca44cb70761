// A microcontroller's answer window on arbitrary pieces: the input is cut where its first byte
// says and each piece (an exact-size copy) goes to the frame reader; the verdict must be the one
// the whole window gets at once, and a frame must lie between a head and a tail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/upgrade/SerialFrameReader.h"
#include "Kestrine/upgrade/SerialMcuFrames.h"

using kestrine::SerialFrameReader;
using kestrine::SerialMcuFrames;

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const size_t step = static_cast<size_t>(data[0]) % 64 + 1;
    const std::vector<uint8_t> window(data + 1, data + size);

    SerialFrameReader pieces;
    for (size_t at = 0; at < window.size(); at += step) {
        const size_t count = std::min(step, window.size() - at);
        const std::vector<uint8_t> piece(window.begin() + static_cast<std::ptrdiff_t>(at),
                                         window.begin() + static_cast<std::ptrdiff_t>(at + count));
        pieces.Feed(piece.data(), piece.size());
        Require(pieces.size() <= SerialFrameReader::kCapacity);
    }
    SerialFrameReader whole;
    whole.Feed(window.data(), window.size());
    Require(whole.status() == pieces.status());

    if (pieces.status() == SerialFrameReader::Status::kFrame) {
        const size_t payload = pieces.payload_size();
        Require(payload >= 1 && payload + 6 <= SerialFrameReader::kCapacity);
        Require(payload == whole.payload_size());
        Require(std::equal(window.begin(), window.begin() + 3, SerialMcuFrames::kHead));
        Require(std::equal(pieces.payload(), pieces.payload() + payload, window.begin() + 3));
        Require(std::equal(SerialMcuFrames::kTail, SerialMcuFrames::kTail + 3,
                           window.begin() + 3 + static_cast<std::ptrdiff_t>(payload)));
    }
    if (pieces.status() == SerialFrameReader::Status::kOverflow) {
        Require(window.size() >= SerialFrameReader::kCapacity);
    }
    return 0;
}
