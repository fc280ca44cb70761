#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DiscoverySimulator.h"

namespace kestrine::devsim {

// Zynq keyboards: the 13 bytes "Come on baby!" to the group; the answer is the 9-byte prefix
// "I`m here!" followed by the device record.
class ZynqDiscovery : public DiscoverySimulator {
public:
    static constexpr size_t kPrefixSize = 9;
    static constexpr size_t kRecordSize = 128;  // the fields end at 121; the rest is reserved

    ZynqDiscovery();

    // Exactly "Come on baby!", no terminating zero.
    static bool IsRequest(const std::vector<uint8_t>& datagram);
    // The record alone, offsets counted from its first byte.
    static std::vector<uint8_t> BuildRecord(const DiscoveryDevice& device);
    // The prefix and the record.
    static std::vector<uint8_t> BuildAnswer(const DiscoveryDevice& device);
};

}  // namespace kestrine::devsim
