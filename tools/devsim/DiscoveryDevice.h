#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrine::devsim {

enum class Family { RV1109, Zynq, Vuzo268 };

// Where a device sends its answer.
enum class AnswerMode {
    Unicast,    // to the requester's address and source port
    Broadcast,  // to 255.255.255.255, as a device on a foreign subnet does
    Multicast,  // to the family's group at the requester's source port
};

// How a device misbehaves when it answers.
enum class Fault {
    None,
    Garbage,    // a datagram of noise instead of the answer
    Truncated,  // only the first bytes of the answer
    Silent,     // counts the request, never answers
};

// One simulated network device: the identity its family's answer carries and how it answers.
// Fields a family does not carry are ignored by its answer builder.
struct DiscoveryDevice {
    Family family = Family::RV1109;

    std::string address;  // the address it reports and answers from
    std::string mask = "255.255.255.0";
    std::string gateway;  // empty: 0.0.0.0 in binary answers
    std::string dns1;
    std::string dns2;
    std::array<uint8_t, 6> mac{};
    std::string serial;  // Vuzo268 answers carry none
    std::string model;   // Zynq: a signed 32-bit number in decimal
    std::string name;
    std::string type;  // RV1109 carries none of its own; Zynq: four characters

    std::string app_version;  // RV1109 text; Zynq and Vuzo268 (software): dotted, 4 parts
    std::string bsp_version;  // RV1109 text; Zynq: one byte as two hexadecimal digits

    // Zynq only.
    std::string protocol_version = "01";  // one byte as two hexadecimal digits
    bool dhcp = false;
    std::string custom_model;

    // Vuzo268 only.
    std::string only_code;
    std::string hardware_version = "1.0.0.0.0.0";
    std::string build_version = "0.0.0.0";
    std::string language = "ENG";
    uint16_t device_type = 0;
    uint16_t reserve_type = 0;
    uint16_t product_type = 0;
    uint8_t video_protocol = 0;
    uint8_t manage_protocol = 0;
    uint8_t crc = 0;
    std::array<uint8_t, 16> md5{};
    uint32_t private_port = 0;
    uint32_t http_port = 80;
    uint32_t rtsp_port = 554;
    uint32_t ext_flags = 0x00000001;  // its low byte holds the state bits
    int record_size = 128;            // 128, or 148 with the addition appended

    AnswerMode answer = AnswerMode::Unicast;
    Fault fault = Fault::None;
    size_t truncate_to = 0;  // Truncated: bytes kept (0: half the answer)
    size_t split_at = 0;     // answer sent as two datagrams cut here (0: one datagram)
    uint32_t delay_ms = 0;   // before answering, on top of the simulator's jitter
};

const char* FamilyName(Family family);  // "rv1109", "zynq", "vuzo268"
bool ParseFamily(const std::string& text, Family* family);
const char* AnswerModeName(AnswerMode mode);
bool ParseAnswerMode(const std::string& text, AnswerMode* mode);
const char* FaultName(Fault fault);
bool ParseFault(const std::string& text, Fault* fault);

// A family's defaults for the identity fields, so that a configuration names only what matters.
DiscoveryDevice DefaultDevice(Family family);

// Six hexadecimal pairs separated by '-' or ':'.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac);
std::string FormatMac(const std::array<uint8_t, 6>& mac, char separator);

// Dotted decimal with exactly `parts` parts of 0-255 ("1.2.3.4"). An empty text reads as zeros
// when `empty_is_zero`.
bool ParseDotted(const std::string& text, size_t parts, std::vector<uint8_t>* bytes,
                 bool empty_is_zero = false);

// Checks what the answer builders rely on (lengths, number forms); says what is wrong.
bool CheckDevice(const DiscoveryDevice& device, std::string* error);

// The datagrams that carry `answer` once the device's fault and split are applied, in order.
std::vector<std::vector<uint8_t>> AnswerDatagrams(const DiscoveryDevice& device,
                                                  const std::vector<uint8_t>& answer);

// The noise a Garbage device sends: matches no family's answer.
std::vector<uint8_t> GarbageDatagram();

}  // namespace kestrine::devsim
