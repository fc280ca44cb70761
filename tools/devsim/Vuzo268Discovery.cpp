/*
 * Recognises Vuzo268 discovery requests and builds a simulated device's answer record. The
 * constructor registers the two static functions with DiscoverySimulator under Family::Vuzo268.
 */
#include "Vuzo268Discovery.h"

#include <cstring>

#include "AnswerBytes.h"

namespace kestrine::devsim {

namespace {

constexpr uint8_t kMagic[] = {0xAF, 0xEC, 0x00, 0x20, 0x2A, 0xBA, 0xA8};

}  // namespace

Vuzo268Discovery::Vuzo268Discovery()
    : DiscoverySimulator(Family::Vuzo268, &Vuzo268Discovery::ParseRequest,
                         &Vuzo268Discovery::BuildAnswer) {}

// The datagram must be exactly 32 bytes and begin with the magic bytes. Bytes 12 and 13 are
// skipped, bytes 14 and 16 must be 1, and every other byte must be zero. The port is least
// significant byte first: bytes 39 30 give 0x3039, which is 12345.
bool Vuzo268Discovery::ParseRequest(const std::vector<uint8_t>& datagram, uint16_t* answer_port) {
    if (datagram.size() != kRequestSize) return false;
    if (std::memcmp(datagram.data(), kMagic, sizeof(kMagic)) != 0) return false;
    for (size_t i = sizeof(kMagic); i < kRequestSize; ++i) {
        uint8_t expected = 0;
        if (i == 12 || i == 13) continue;
        if (i == 14 || i == 16) expected = 1;
        if (datagram[i] != expected) return false;
    }
    *answer_port = static_cast<uint16_t>(datagram[12] | (datagram[13] << 8));
    return true;
}

std::vector<uint8_t> Vuzo268Discovery::BuildAnswer(const DiscoveryDevice& device) {
    using namespace bytes;
    // The addition is included only when record_size is exactly 148; any other value yields the
    // plain 128-byte record.
    const bool addition = device.record_size == static_cast<int>(kRecordSize + kAdditionSize);
    // The record is zero-filled, so bytes no field writes stay zero. Nothing writes past byte 126,
    // so the 20 addition bytes are all zeros.
    std::vector<uint8_t> record(kRecordSize + (addition ? kAdditionSize : 0), 0);
    record[0] = 0xFD;
    record[1] = 0xBA;
    // Byte 2 and the length at offset 80 are the only signs of the addition.
    record[2] = addition ? 1 : 0;
    record[3] = device.crc;
    PutText(record, 4, 4, device.only_code);
    PutText(record, 8, 8, device.name);
    PutU16(record, 16, device.device_type);
    PutU16(record, 18, device.reserve_type);
    PutU16(record, 20, device.product_type);
    PutDotted(record, 22, 6, device.hardware_version);
    PutDotted(record, 28, 4, device.app_version);
    PutDotted(record, 32, 4, device.build_version);
    PutText(record, 36, 4, device.language);
    record[40] = device.video_protocol;
    record[41] = device.manage_protocol;
    std::memcpy(&record[48], device.md5.data(), device.md5.size());
    PutDotted(record, 64, 4, device.address);
    PutDotted(record, 68, 4, device.mask);
    std::memcpy(&record[72], device.mac.data(), device.mac.size());
    PutU32(record, 80, addition ? kAdditionSize : 0);
    PutDotted(record, 84, 4, device.gateway);
    PutU32(record, 88, device.private_port);
    PutU32(record, 92, device.http_port);
    PutU32(record, 96, device.rtsp_port);
    PutText(record, 100, 24, device.model);
    // Written last: the flags share byte 123 with the model, and 126 holds the state bits.
    PutU32(record, 123, device.ext_flags);
    return record;
}

}  // namespace kestrine::devsim
