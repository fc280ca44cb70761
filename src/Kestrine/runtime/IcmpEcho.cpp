/*
 * Builds a 40-byte ICMP echo request and checks echo replies, copying every multi-byte field with
 * memcpy, so nothing depends on alignment and no byte order is converted. BuildRequest zeroes the
 * buffer, fills in the type, identifier, sequence and payload, then runs CheckSum over the whole
 * request and stores the result in bytes 2 and 3. ParseReply can skip an IPv4 header before it
 * reads the ICMP header. LossPercent and AverageTime do the statistics' integer arithmetic.
 */
#include "Kestrine/runtime/IcmpEcho.h"

#include <cstring>

namespace kestrine {

namespace {

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

}  // namespace

uint16_t IcmpEcho::CheckSum(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    size_t i = 0;
    // Whole 16-bit words only: "i + 1 < length" stops before a lone last byte, so lengths 0 and 1
    // skip the loop.
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        sum += word;
    }
    if (i < length) {
        const uint8_t last[2] = {bytes[i], 0};
        uint16_t word;
        std::memcpy(&word, last, sizeof(word));
        sum += word;
    }
    // Folds the carries back in. 0x2FFFF gives 0x2 + 0xFFFF = 0x10001, which can carry again, so
    // the next line adds 1 to make 0x10002, and the low 16 bits 0x0002 are what gets inverted.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void IcmpEcho::BuildRequest(uint16_t identifier, uint16_t sequence, uint8_t* out) {
    std::memset(out, 0, kRequestSize);
    out[0] = kEchoRequest;
    out[1] = 0;
    std::memcpy(out + 4, &identifier, sizeof(identifier));
    std::memcpy(out + 6, &sequence, sizeof(sequence));
    // 32 payload characters without the terminator; 8 header bytes plus 32 make the 40 of
    // kRequestSize.
    std::memcpy(out + kHeaderSize, kPayload, sizeof(kPayload) - 1);
    // Computed while bytes 2 and 3 are still zero from the memset, as the checksum field must be.
    const uint16_t sum = CheckSum(out, kRequestSize);
    std::memcpy(out + 2, &sum, sizeof(sum));
}

IcmpEcho::Verdict IcmpEcho::ParseReply(const uint8_t* data, size_t size, bool ip_header,
                                       uint16_t identifier, uint16_t sequence, Reply* reply) {
    *reply = Reply{};
    size_t offset = 0;
    if (ip_header) {
        if (data == nullptr || size < kIpHeaderMinSize) return Verdict::kTruncated;
        // The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20.
        const size_t header_length = static_cast<size_t>(data[0] & 0x0f) * 4;
        // Keeping header_length within size keeps offset <= size, so size - offset below cannot
        // wrap.
        if (header_length < kIpHeaderMinSize || header_length > size) {
            return Verdict::kBadHeaderLength;
        }
        // Byte 8 of an IPv4 header is the TTL.
        reply->ttl = data[8];
        offset = header_length;
    }
    // The null check is repeated here for the path without an IP header.
    if (data == nullptr || size - offset < kHeaderSize) return Verdict::kTruncated;

    const uint8_t* icmp = data + offset;
    std::memcpy(&reply->identifier, icmp + 4, sizeof(reply->identifier));
    std::memcpy(&reply->sequence, icmp + 6, sizeof(reply->sequence));
    const uint8_t* payload = icmp + kHeaderSize;
    const size_t payload_size = size - offset - kHeaderSize;
    // bytes counts up to the first zero byte. A 32-byte payload with no zero gives 32, and an
    // empty payload gives 0 because memchr finds nothing in zero bytes.
    const void* zero = std::memchr(payload, 0, payload_size);
    reply->bytes = static_cast<int>(zero != nullptr ? static_cast<const uint8_t*>(zero) - payload
                                                    : static_cast<ptrdiff_t>(payload_size));

    // The identifier and sequence were filled in first, so a rejected message still reports them.
    if (icmp[0] != kEchoReply) return Verdict::kNotEchoReply;
    if (reply->identifier != identifier) return Verdict::kOtherIdentifier;
    if (reply->sequence != sequence) return Verdict::kOtherSequence;
    return Verdict::kAccepted;
}

const char* IcmpEcho::ToString(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return "accepted";
        case Verdict::kTruncated:
            return "truncated";
        case Verdict::kBadHeaderLength:
            return "bad header length";
        case Verdict::kNotEchoReply:
            return "not an echo reply";
        case Verdict::kOtherIdentifier:
            return "other identifier";
        case Verdict::kOtherSequence:
            return "other sequence";
    }
    return "unknown";
}

int32_t IcmpEcho::LossPercent(int32_t sent, int32_t received) {
    // Widened to 64 bits, so (sent - received) * 100 cannot overflow: sent 10 and received 3 give
    // 700 / 10 = 70.
    if (sent == 0) return -1;
    // Integer arithmetic: single-precision quotients make 7 lost of 10 come out as 69.
    return static_cast<int32_t>((static_cast<int64_t>(sent) - received) * 100 / sent);
}

// received of 0 or below gives 0 rather than dividing; total 250 over 3 replies gives 83.
int32_t IcmpEcho::AverageTime(int32_t total, int32_t received) {
    return received < 1 ? 0 : total / received;
}

}  // namespace kestrine
