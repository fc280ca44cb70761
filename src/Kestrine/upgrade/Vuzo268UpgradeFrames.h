#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

// The messages of the Vuzo268 upgrade service. Both directions use one frame: the magic "INF"
// and a zero byte, the command, four zero bytes and the payload length (numbers big-endian),
// then the payload. Builders give exact bytes; the answer readers take a frame's payload and
// refuse one too short for the field they read. Pure: no socket. Internal: not installed.
class Vuzo268UpgradeFrames {
public:
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kMaxPayload = 1008;
    static constexpr uint8_t kMagic[4] = {'I', 'N', 'F', 0};

    static constexpr uint32_t kLoginRequest = 1;
    static constexpr uint32_t kLoginAnswer = 2;
    static constexpr uint32_t kVersionRequest = 3;
    static constexpr uint32_t kVersionAnswer = 4;
    static constexpr uint32_t kUpdateRequest = 5;
    static constexpr uint32_t kUpdateAnswer = 6;
    static constexpr uint32_t kRebootRequest = 7;
    static constexpr uint32_t kRebootAnswer = 8;

    // Room for the user name and the password in the login payload; longer texts are cut.
    static constexpr size_t kCredentialSize = 32;
    static constexpr size_t kLoginPayloadSize = 68;
    // The version text follows the status, NUL-terminated, in at most this many bytes.
    static constexpr size_t kMaxVersionText = 52;

    // The frame of a payload; empty when the payload exceeds kMaxPayload.
    static std::vector<uint8_t> Frame(uint32_t command, const uint8_t* payload, size_t size);
    static std::vector<uint8_t> Frame(uint32_t command, const std::vector<uint8_t>& payload) {
        return Frame(command, payload.data(), payload.size());
    }

    // User name at 0 and password at 32, each zero-padded to 32 bytes, then 4 zero bytes.
    static std::vector<uint8_t> LoginPayload(const std::string& username,
                                             const std::string& password);
    // The value and a zero word.
    static std::vector<uint8_t> VersionPayload(uint32_t value);
    // Words 1, the packet's size, 1, then 24 zero bytes.
    static std::vector<uint8_t> UpdatePayload(uint32_t packet_size);
    // Words 2 and 0.
    static std::vector<uint8_t> RebootPayload();

    // The login answer's result: 0 accepted, 1 to 3 refused, 0xFFFFFFFF an error.
    static bool LoginResult(const uint8_t* payload, size_t size, uint32_t* result);
    // The status word of a version or reboot answer: little-endian and signed, negative for a
    // failure.
    static bool DeviceStatus(const uint8_t* payload, size_t size, int32_t* status);
    // The version text behind the status: up to its NUL, the payload's end or 52 bytes.
    static std::string VersionText(const uint8_t* payload, size_t size);
    // The update answer's result code and state.
    static bool UpdateResult(const uint8_t* payload, size_t size, uint32_t* result,
                             uint32_t* state);
};

}  // namespace kestrine
