#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace kestrine {

// The reports of the HID devices' upgrade and identity conversations, as bytes. Pure: no device,
// no file. Internal: not installed.
//
// A report sent carries the report ID 0 in front, then the magic "FDTH", the command (uint32
// little-endian), a length (uint16 little-endian), a flag byte, a zero byte and the body. A
// report received has no report ID (hidapi strips ID 0): "FDTH", the command, length, flag, 0,
// then a status word (four bytes, all zero on success) and the body. Input reports have a fixed
// size, so an answer arrives zero-padded to it.
class HIDReports {
public:
    static constexpr size_t kHeaderSize = 13;  // report ID and header of a report sent
    static constexpr size_t kDataSize = 1012;  // firmware bytes in one data report
    static constexpr size_t kReportSize = kHeaderSize + kDataSize;  // 1025
    static constexpr size_t kBlockSize = 1048576;  // firmware bytes between two handshakes
    // Of a report received: the command, and the status word that is zero on success.
    static constexpr size_t kCommandOffset = 4;
    static constexpr size_t kStatusOffset = 12;
    static constexpr size_t kAnswerHeaderSize = 16;

    static constexpr uint32_t kUpgradeRequest = 30001008;
    static constexpr uint32_t kUpgradeAnswer = 30002008;
    static constexpr uint32_t kData = 3004;
    static constexpr uint32_t kProgressRequest = 40001207;
    static constexpr uint32_t kProgressAnswer = 40002207;
    static constexpr uint32_t kRebootRequest = 40001086;
    static constexpr uint32_t kRebootAnswer = 40002086;
    static constexpr uint32_t kIdentityRequest = 40001117;
    static constexpr uint32_t kIdentityAnswer = 40002117;

    // Writes the 13 header bytes of a report sent at `report`.
    static void FillHeader(uint8_t* report, uint32_t command, uint16_t length, uint8_t flag);
    // A body-less request (progress, reboot, identity): 13 bytes, length field 12, flag 1.
    static std::vector<uint8_t> Request(uint32_t command);
    // The JSON text that announces a firmware of `size` bytes, without its NUL.
    static std::string UpgradeRequestText(int32_t size);
    // The upgrade request: the header (length = text length + 1, flag 1), the text and its NUL.
    static std::vector<uint8_t> UpgradeRequest(int32_t size);

    // The command of a report received; 0 when it is too short to carry one.
    static uint32_t Command(const uint8_t* report, size_t size);
    // Whether a report received answers `command` with success: its command, and a status word
    // of zeros.
    static bool IsSuccess(const uint8_t* report, size_t size, uint32_t command);
    // Where the JSON text of a report received starts: at its first '{', looked for past the
    // header when the report has one (a length byte may read '{'); at 0 when there is none.
    static size_t JsonStart(const uint8_t* report, size_t size);
    // Parses the JSON text of a report received (from JsonStart to its end); true when it is
    // an object. Garbage, deep nesting and padding are safe.
    static bool ReadObject(const uint8_t* report, size_t size, Json::Value* object);
    // The integer member `key` of an object: 0 when absent, a number cut to its integer part;
    // false for another kind (text, array, object) or a number out of range.
    static bool IntMember(const Json::Value& object, const char* key, int* value);
    // What a progress answer says: -1 for a progress answer with a failure status, a report
    // without a JSON object, or a negative "Progress"; 100 for "UpdateStatus" 2 (the firmware is
    // written); else "Progress" (0 when absent).
    static int Progress(const uint8_t* report, size_t size);
};

}  // namespace kestrine
