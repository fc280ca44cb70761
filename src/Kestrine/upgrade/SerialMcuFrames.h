#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrine {

// The bytes of a microcontroller's serial bootloader conversation. Pure: no port. Internal: not
// installed.
struct SerialMcuFrames {
    // Switches the controller into its bootloader; raw bytes, not framed.
    static constexpr uint8_t kIapCommand[6] = {0x81, 0x01, 0x07, 0x99, 0x01, 0xFF};
    static constexpr uint8_t kHead[3] = {0xFF, 0xAE, 0xEA};
    static constexpr uint8_t kTail[3] = {0xFF, 0xBD, 0xDB};
    static constexpr size_t kPacketSize = 512;
    // 99 04, index, checksum, data.
    static constexpr size_t kPacketPayloadSize = 2 + 4 + 2 + kPacketSize;

    // Head, payload, tail.
    static std::vector<uint8_t> Frame(const uint8_t* payload, size_t size);
    // 99 02: are you in the bootloader?
    static std::vector<uint8_t> ConfirmPayload();
    // 99 03 and the number of packets, big-endian.
    static std::vector<uint8_t> InfoPayload(uint32_t packet_count);
    // 99 04, the index (from 1) and the checksum, big-endian, then `size` data bytes filled up
    // to kPacketSize with FF; at most kPacketSize bytes are taken.
    static std::vector<uint8_t> PacketPayload(uint32_t index, const uint8_t* data, size_t size);
    // The sum of the bytes modulo 65536.
    static uint16_t Checksum(const uint8_t* data, size_t size);
    // The number of packets a firmware of `size` bytes takes.
    static uint32_t PacketCount(uint64_t size);
};

}  // namespace kestrine
