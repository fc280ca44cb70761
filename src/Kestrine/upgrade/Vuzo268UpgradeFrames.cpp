/*
 * Builds outgoing frames and payloads in zero-filled vectors, so every byte that putWord or
 * putText does not write stays zero. The answer readers use wordAt (big-endian), except
 * DeviceStatus, which reads little-endian. Frame wraps any builder's payload. The readers take a
 * payload already cut out of a frame and return false, or an empty text, when a pointer is null or
 * the payload is too short.
 */
#include "Kestrine/upgrade/Vuzo268UpgradeFrames.h"

#include <algorithm>
#include <cstring>

namespace kestrine {

namespace {

void putWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 24);
    out[at + 1] = static_cast<uint8_t>(value >> 16);
    out[at + 2] = static_cast<uint8_t>(value >> 8);
    out[at + 3] = static_cast<uint8_t>(value);
}

uint32_t wordAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Copies at most `room` bytes and adds no terminator: a 32-byte user name fills its field with no
// NUL after it, and a longer one is cut.
void putText(std::vector<uint8_t>& out, size_t at, size_t room, const std::string& text) {
    std::memcpy(out.data() + at, text.data(), std::min(room, text.size()));
}

}  // namespace

std::vector<uint8_t> Vuzo268UpgradeFrames::Frame(uint32_t command, const uint8_t* payload,
                                                 size_t size) {
    // A null payload with size 0 is accepted and gives a bare 16-byte header.
    if (size > kMaxPayload || (payload == nullptr && size > 0)) return {};
    // Zero-filling leaves bytes 8 to 11 of the header zero.
    std::vector<uint8_t> frame(kHeaderSize + size, 0);
    std::memcpy(frame.data(), kMagic, sizeof(kMagic));
    putWord(frame, 4, command);
    putWord(frame, 12, static_cast<uint32_t>(size));
    if (size > 0) std::memcpy(frame.data() + kHeaderSize, payload, size);
    return frame;
}

std::vector<uint8_t> Vuzo268UpgradeFrames::LoginPayload(const std::string& username,
                                                        const std::string& password) {
    std::vector<uint8_t> payload(kLoginPayloadSize, 0);
    putText(payload, 0, kCredentialSize, username);
    putText(payload, kCredentialSize, kCredentialSize, password);
    return payload;
}

std::vector<uint8_t> Vuzo268UpgradeFrames::VersionPayload(uint32_t value) {
    std::vector<uint8_t> payload(8, 0);
    putWord(payload, 0, value);
    return payload;
}

std::vector<uint8_t> Vuzo268UpgradeFrames::UpdatePayload(uint32_t packet_size) {
    std::vector<uint8_t> payload(36, 0);
    putWord(payload, 0, 1);
    putWord(payload, 4, packet_size);
    putWord(payload, 8, 1);
    return payload;
}

std::vector<uint8_t> Vuzo268UpgradeFrames::RebootPayload() {
    std::vector<uint8_t> payload(8, 0);
    putWord(payload, 0, 2);
    return payload;
}

bool Vuzo268UpgradeFrames::LoginResult(const uint8_t* payload, size_t size, uint32_t* result) {
    if (payload == nullptr || size < 4 || result == nullptr) return false;
    *result = wordAt(payload);
    return true;
}

bool Vuzo268UpgradeFrames::DeviceStatus(const uint8_t* payload, size_t size, int32_t* status) {
    if (payload == nullptr || size < 4 || status == nullptr) return false;
    // The value is assembled least significant byte first, then read as signed: bytes FE FF FF FF
    // give 0xFFFFFFFE, that is -2.
    const uint32_t value =
        static_cast<uint32_t>(payload[0]) | static_cast<uint32_t>(payload[1]) << 8 |
        static_cast<uint32_t>(payload[2]) << 16 | static_cast<uint32_t>(payload[3]) << 24;
    *status = static_cast<int32_t>(value);
    return true;
}

std::string Vuzo268UpgradeFrames::VersionText(const uint8_t* payload, size_t size) {
    if (payload == nullptr || size <= 4) return {};
    const char* text = reinterpret_cast<const char*>(payload) + 4;
    // The text starts after the 4-byte status. A 60-byte payload leaves 52 bytes to search; a
    // 10-byte one leaves 6.
    const size_t room = std::min(size - 4, kMaxVersionText);
    const void* end = std::memchr(text, '\0', room);
    // Without a NUL inside that room, the whole room is taken.
    return std::string(text, end != nullptr ? static_cast<const char*>(end) - text : room);
}

bool Vuzo268UpgradeFrames::UpdateResult(const uint8_t* payload, size_t size, uint32_t* result,
                                        uint32_t* state) {
    // Both words are big-endian, unlike the status word that DeviceStatus reads.
    if (payload == nullptr || size < 8 || result == nullptr || state == nullptr) return false;
    *result = wordAt(payload);
    *state = wordAt(payload + 4);
    return true;
}

}  // namespace kestrine
