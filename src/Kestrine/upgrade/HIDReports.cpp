/*
 * Builds the byte reports sent to the HID devices and reads the ones they send back. On the
 * sending side, Request and UpgradeRequest allocate zero-filled buffers and stamp the header
 * through FillHeader, so the NUL after an upgrade text is already 0. On the receiving side,
 * Command and IsSuccess read the fixed header. Progress goes through JsonStart, ReadObject and
 * IntMember to pull two integers out of the JSON body.
 */
#include "Kestrine/upgrade/HIDReports.h"

#include <json/value.h>

#include <cstring>

#include "Kestrine/runtime/DeviceJson.h"

namespace kestrine {

namespace {

constexpr char kMagic[4] = {'F', 'D', 'T', 'H'};
constexpr uint8_t kSuccessFlag = 1;
// The length field of a body-less request: the header without the report ID.
constexpr uint16_t kBareLength = 12;

// Writes the low `bytes` bytes of value, least significant first: a length of 38 written with
// bytes 2 gives 26 00.
void putLittle(uint8_t* out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void HIDReports::FillHeader(uint8_t* report, uint32_t command, uint16_t length, uint8_t flag) {
    report[0] = 0;
    std::memcpy(report + 1, kMagic, sizeof(kMagic));
    // The command sits at offset 5 here but at kCommandOffset 4 in an answer, because an answer
    // lacks the leading report ID.
    putLittle(report + 5, command, 4);
    putLittle(report + 9, length, 2);
    report[11] = flag;
    report[12] = 0;
}

std::vector<uint8_t> HIDReports::Request(uint32_t command) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    FillHeader(out.data(), command, kBareLength, kSuccessFlag);
    return out;
}

std::string HIDReports::UpgradeRequestText(int32_t size) {
    return "{\n\t\"FileType\":\t2,\n\t\"FileSize\":\t" + std::to_string(size) + "\n}";
}

std::vector<uint8_t> HIDReports::UpgradeRequest(int32_t size) {
    const std::string text = UpgradeRequestText(size);
    // A firmware of 1000 bytes gives a 37-byte text, so the length field says 38 and the buffer is
    // 13 + 38 = 51 bytes. Its last byte is the zero that ends the text.
    std::vector<uint8_t> out(kHeaderSize + text.size() + 1, 0);
    FillHeader(out.data(), kUpgradeRequest, static_cast<uint16_t>(text.size() + 1), kSuccessFlag);
    std::memcpy(out.data() + kHeaderSize, text.data(), text.size());
    return out;
}

uint32_t HIDReports::Command(const uint8_t* report, size_t size) {
    if (report == nullptr || size < kCommandOffset + 4) return 0;
    uint32_t command = 0;
    for (size_t i = 0; i < 4; ++i)
        command |= static_cast<uint32_t>(report[kCommandOffset + i]) << (8 * i);
    return command;
}

bool HIDReports::IsSuccess(const uint8_t* report, size_t size, uint32_t command) {
    // A short report or a different command fails before status bytes 12 to 15 are read.
    if (size < kStatusOffset + 4 || Command(report, size) != command) return false;
    for (size_t i = kStatusOffset; i < kStatusOffset + 4; ++i) {
        if (report[i] != 0) return false;
    }
    return true;
}

size_t HIDReports::JsonStart(const uint8_t* report, size_t size) {
    if (report == nullptr) return 0;
    // The 16-byte answer header is skipped only when the report starts with the magic and is long
    // enough to hold it. A bare text is searched from byte 0.
    const bool headed = size >= kAnswerHeaderSize && std::memcmp(report, kMagic, 4) == 0;
    const size_t from = headed ? kAnswerHeaderSize : 0;
    const void* brace = std::memchr(report + from, '{', size - from);
    // With no '{' at all this also returns 0, so ReadObject then parses from the report's first
    // byte.
    return brace != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(brace) - report) : 0;
}

bool HIDReports::ReadObject(const uint8_t* report, size_t size, Json::Value* object) {
    if (report == nullptr || object == nullptr) return false;
    const size_t start = JsonStart(report, size);
    const char* begin = reinterpret_cast<const char*>(report) + start;
    const char* end = reinterpret_cast<const char*>(report) + size;
    Json::Value root;
    // A valid document that is not an object, such as an array, is refused. *object is left
    // untouched on every failure.
    if (!ParseDeviceJson(begin, end, &root) || !root.isObject()) return false;
    *object = std::move(root);
    return true;
}

bool HIDReports::IntMember(const Json::Value& object, const char* key, int* value) {
    const Json::Value* member = object.find(key, key + std::strlen(key));
    if (member == nullptr || member->isNull()) {
        *value = 0;
        return true;
    }
    // As jsoncpp's asInt reads it (a fraction is cut), without its throw for other kinds.
    if (!member->isConvertibleTo(Json::intValue)) return false;
    *value = member->asInt();
    return true;
}

int HIDReports::Progress(const uint8_t* report, size_t size) {
    // The failure status is checked only for reports carrying the progress answer command. Any
    // other report, including a bare JSON text, is still read for its body.
    if (Command(report, size) == kProgressAnswer && !IsSuccess(report, size, kProgressAnswer)) {
        return -1;
    }
    Json::Value object;
    if (!ReadObject(report, size, &object)) return -1;
    int status = 0;
    int progress = 0;
    if (!IntMember(object, "UpdateStatus", &status) || !IntMember(object, "Progress", &progress)) {
        return -1;
    }
    // The negative check comes first, so "UpdateStatus" 2 with "Progress" -1 yields -1, while 2
    // with 40 yields 100.
    if (progress < 0) return -1;
    if (status == 2) return 100;
    return progress;
}

}  // namespace kestrine
