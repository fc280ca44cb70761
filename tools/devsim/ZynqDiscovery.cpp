/*
 * Recognises and answers Zynq discovery datagrams for DiscoverySimulator, whose constructor
 * receives checkRequest and BuildAnswer. IsRequest accepts only the exact request text.
 * BuildAnswer puts the fixed prefix ahead of a 128-byte record that BuildRecord fills from the
 * DiscoveryDevice's fields at fixed offsets, leaving every other byte zero.
 */
#include "ZynqDiscovery.h"

#include <cstdlib>
#include <cstring>

#include "AnswerBytes.h"

namespace kestrine::devsim {

namespace {

constexpr char kRequest[] = "Come on baby!";
constexpr uint8_t kPrefix[ZynqDiscovery::kPrefixSize] = {0x49, 0x60, 0x6D, 0x20, 0x68,
                                                         0x65, 0x72, 0x65, 0x21};

// Parsed as hexadecimal and cut to the low byte: "1A" gives 26, "1FF" gives 0xFF, and text that is
// not hex gives 0.
uint8_t hexByte(const std::string& text) {
    return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Leaves the answer-port out-parameter untouched.
bool checkRequest(const std::vector<uint8_t>& request, uint16_t* /*answer_port*/) {
    return ZynqDiscovery::IsRequest(request);
}

}  // namespace

ZynqDiscovery::ZynqDiscovery()
    : DiscoverySimulator(Family::Zynq, &checkRequest, &ZynqDiscovery::BuildAnswer) {}

bool ZynqDiscovery::IsRequest(const std::vector<uint8_t>& datagram) {
    // The sizeof minus one leaves out the terminating zero, so exactly 13 bytes match.
    return datagram.size() == sizeof(kRequest) - 1 &&
           std::memcmp(datagram.data(), kRequest, datagram.size()) == 0;
}

std::vector<uint8_t> ZynqDiscovery::BuildRecord(const DiscoveryDevice& device) {
    using namespace bytes;
    std::vector<uint8_t> record(kRecordSize, 0);
    record[0] = 1;  // a record is present
    record[3] = hexByte(device.protocol_version);
    PutText(record, 4, 4, device.type);
    // The model is parsed as a decimal number; text that is not a number gives 0.
    PutU32(record, 8, static_cast<uint32_t>(std::strtoll(device.model.c_str(), nullptr, 10)));
    record[12] = hexByte(device.bsp_version);
    PutDotted(record, 16, 4, device.app_version);
    PutText(record, 20, 10, device.serial);
    // The MAC is copied whole at 30. Six bytes fill 30 to 35, just before the DHCP flag at 36.
    std::memcpy(&record[30], device.mac.data(), device.mac.size());
    record[36] = device.dhcp ? 1 : 0;
    // Address, mask, gateway and the two DNS servers take four bytes each, from 37 to 56.
    PutDotted(record, 37, 4, device.address);
    PutDotted(record, 41, 4, device.mask);
    PutDotted(record, 45, 4, device.gateway);
    PutDotted(record, 49, 4, device.dns1);
    PutDotted(record, 53, 4, device.dns2);
    // Name at 57 to 88, custom model at 89 to 120; the bytes after that stay zero.
    PutText(record, 57, 32, device.name);
    PutText(record, 89, 32, device.custom_model);
    return record;
}

std::vector<uint8_t> ZynqDiscovery::BuildAnswer(const DiscoveryDevice& device) {
    // The answer is 9 + 128 = 137 bytes.
    std::vector<uint8_t> answer(std::begin(kPrefix), std::end(kPrefix));
    const std::vector<uint8_t> record = BuildRecord(device);
    answer.insert(answer.end(), record.begin(), record.end());
    return answer;
}

}  // namespace kestrine::devsim
