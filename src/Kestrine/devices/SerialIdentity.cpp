/*
 * Asks a serial port for a microcontroller's identity and reads the answer's fixed layout.
 * QuerySerialIdentity tries each baud rate in turn through queryAt, which opens the port, writes
 * the request and polls reads into a 255-byte buffer. The raw bytes go back to the caller, and
 * ParseSerialIdentity then checks the magic and pulls out serial, version, name and model.
 */
#include "Kestrine/devices/SerialIdentity.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/XSerialPort.h"

namespace kestrine {

namespace {

constexpr uint8_t kMagic[4] = {0xFF, 0x3C, 0x5B, 0x05};
constexpr int kPolls = 101;
constexpr int32_t kBaudRates[] = {9600, 115200};

// Big-endian: bytes 00 00 04 D2 give 1234.
uint32_t wordAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::string textAt(const uint8_t* bytes, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(bytes);
    // strnlen stops at size, so a 16-byte field with no zero byte yields all 16 characters.
    return std::string(begin, strnlen(begin, size));
}

// One attempt at one speed; the bytes that arrived.
std::string queryAt(const std::string& path, int32_t baud_rate, double pause_scale) {
    XSerialPort port;
    if (!port.Open(path.c_str())) return {};
    port.SetParams({baud_rate, 1, 4, 1});
    port.Write(kSerialIdentityRequest, sizeof(kSerialIdentityRequest));
    char answer[kSerialIdentityAnswerSize] = {};
    size_t size = 0;
    const auto pause = std::chrono::duration<double, std::milli>(pause_scale);
    // Polling on once the identity's whole layout is in would only gather bytes nobody reads.
    for (int i = 0; i < kPolls && size < kSerialIdentityLayoutSize; ++i) {
        std::this_thread::sleep_for(pause);
        // Each read fills only the space that is left, so size never passes 255.
        const int n = port.Read(answer + size, sizeof(answer) - size);
        // A failed read ends the polling but keeps the bytes already gathered.
        if (n < 0) break;
        size += static_cast<size_t>(n);
    }
    port.Close();
    return std::string(answer, size);
}

}  // namespace

std::string SerialVersionText(uint32_t version) {
    // 1234 gives 12, 3 and 4, so "12.3.4"; 25600 gives 256 % 256 = 0 and reads "0.0.0".
    return std::to_string(version / 100 % 256) + "." + std::to_string(version / 10 % 10) + "." +
           std::to_string(version % 10);
}

bool ParseSerialIdentity(const uint8_t* answer, size_t size, SerialIdentity* identity) {
    if (answer == nullptr || identity == nullptr) return false;
    // The layout is read from a zero-filled buffer of the answer's full size.
    uint8_t bytes[kSerialIdentityAnswerSize] = {};
    std::memcpy(bytes, answer, std::min(size, sizeof(bytes)));
    if (size < 5 || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0 || bytes[4] != 0x01) {
        return false;
    }
    // The fields sit at byte 5 (serial), 9 (version), 13 (name, 16 bytes) and 29 (model, 16
    // bytes), and the layout ends at byte 45.
    identity->serial = std::to_string(wordAt(bytes + 5));
    identity->version = SerialVersionText(wordAt(bytes + 9));
    identity->name = textAt(bytes + 13, 16);
    identity->model = textAt(bytes + 29, 16);
    return true;
}

std::string QuerySerialIdentity(const std::string& path, double pause_scale) {
    for (const int32_t baud_rate : kBaudRates) {
        std::string answer = queryAt(path, baud_rate, pause_scale);
        // Any bytes count as an answer, valid or not; 115200 is tried only when 9600 gave none.
        if (!answer.empty()) {
            XLOG(XLOG_INFO, "Search serialport device.");
            return answer;
        }
    }
    return {};
}

}  // namespace kestrine
