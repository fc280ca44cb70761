/*
 * Builds the bytes sent to a bootloader. The payload builders produce the 99 0x command bytes, and
 * Frame wraps any of them in head and tail. Multi-byte numbers are written big-endian by
 * appendWord.
 */
#include "Kestrine/upgrade/SerialMcuFrames.h"

#include <algorithm>

namespace kestrine {

namespace {

void appendWord(std::vector<uint8_t>* out, uint32_t value) {
    // Most significant byte first: 3 becomes 00 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::vector<uint8_t> SerialMcuFrames::Frame(const uint8_t* payload, size_t size) {
    std::vector<uint8_t> out(std::begin(kHead), std::end(kHead));
    if (payload != nullptr) out.insert(out.end(), payload, payload + size);
    out.insert(out.end(), std::begin(kTail), std::end(kTail));
    return out;
}

std::vector<uint8_t> SerialMcuFrames::ConfirmPayload() { return {0x99, 0x02}; }

std::vector<uint8_t> SerialMcuFrames::InfoPayload(uint32_t packet_count) {
    std::vector<uint8_t> out = {0x99, 0x03};
    appendWord(&out, packet_count);
    return out;
}

std::vector<uint8_t> SerialMcuFrames::PacketPayload(uint32_t index, const uint8_t* data,
                                                    size_t size) {
    // The block is always kPacketSize bytes, and the checksum covers the FF padding too. An empty
    // packet sums 512 × 255 = 130560, which gives FE00.
    std::vector<uint8_t> block(kPacketSize, 0xFF);
    if (data != nullptr) std::copy_n(data, std::min(size, kPacketSize), block.begin());
    const uint16_t checksum = Checksum(block.data(), block.size());
    std::vector<uint8_t> out = {0x99, 0x04};
    out.reserve(kPacketPayloadSize);
    appendWord(&out, index);
    out.push_back(static_cast<uint8_t>(checksum >> 8));
    out.push_back(static_cast<uint8_t>(checksum));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

uint16_t SerialMcuFrames::Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

uint32_t SerialMcuFrames::PacketCount(uint64_t size) {
    // Rounds up: 1000 bytes take 2 packets, 1024 take 2, 1025 take 3 and 0 take none.
    return static_cast<uint32_t>((size + kPacketSize - 1) / kPacketSize);
}

}  // namespace kestrine
