// The Vuzo268 reassembly on arbitrary datagram sequences, checked against a plain byte queue:
// records come out in stream order and of the sizes the queue's length calls for, and nothing
// is written outside the buffer.
//
// Layout of an input: a sequence of chunks, each a two-byte header (little-endian: the low 12
// bits are the datagram size, up to 4095 so that oversize datagrams happen; bit 15 says whether
// to take the records after appending), then the datagram's bytes (fewer at the input's end).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "Kestrine/discovery/Vuzo268Reassembly.h"

using kestrine::Vuzo268Reassembly;

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void TakeAndCheck(Vuzo268Reassembly& reassembly, std::deque<uint8_t>& model) {
    uint8_t out[Vuzo268Reassembly::kLongRecordSize];
    for (;;) {
        const size_t expected = model.size() < 128 ? 0 : (model.size() < 148 ? 128 : 148);
        Require(reassembly.NextRecordSize() == expected);
        const size_t size = reassembly.TakeRecord(out, sizeof out);
        Require(size == expected);
        if (size == 0) return;
        for (size_t i = 0; i < size; ++i) {
            Require(out[i] == model.front());
            model.pop_front();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vuzo268Reassembly reassembly;
    std::deque<uint8_t> model;
    size_t at = 0;
    while (at + 2 <= size) {
        const unsigned header = data[at] | (data[at + 1] << 8);
        at += 2;
        const size_t wanted = header & 0x0FFF;
        const size_t count = wanted < size - at ? wanted : size - at;
        // An exact-size datagram, so that a read past it is a sanitizer report.
        const std::vector<uint8_t> datagram(data + at, data + at + count);
        at += count;

        const bool fits = count <= Vuzo268Reassembly::kCapacity - model.size();
        Require(reassembly.Append(datagram.data(), datagram.size()) == fits);
        if (fits) model.insert(model.end(), datagram.begin(), datagram.end());
        Require(reassembly.len() == model.size());
        if ((header & 0x8000) != 0) TakeAndCheck(reassembly, model);
    }
    TakeAndCheck(reassembly, model);
    Require(reassembly.len() == model.size() && model.size() < 128);
    return 0;
}
