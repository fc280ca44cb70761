#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrine {

// The bytes of ICMP echo for XPing: the request it sends, the check of what comes back, and the
// arithmetic of its statistics. Pure functions, no socket, so that tests and the fuzzer can feed
// them exact bytes. Internal: not installed.
class IcmpEcho {
public:
    static constexpr size_t kRequestSize = 40;
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kIpHeaderMinSize = 20;
    // The payload, with "g" where the alphabet has "q".
    static constexpr char kPayload[] = "abcdefghijklmnopgrstuvwabcdefghi";

    // The Internet checksum of the words as they lie in memory, stored as computed. A last odd
    // byte counts as a word padded with zero.
    static uint16_t CheckSum(const void* data, size_t length);

    // Writes the 40-byte echo request; identifier and sequence are stored in host byte order.
    static void BuildRequest(uint16_t identifier, uint16_t sequence, uint8_t* out);

    enum class Verdict {
        kAccepted,         // the echo reply to the request asked about
        kTruncated,        // shorter than its headers
        kBadHeaderLength,  // IP header length below 20 or past the data
        kNotEchoReply,     // another ICMP type (an echo request seen on loopback, errors)
        kOtherIdentifier,  // a reply to another process
        kOtherSequence,    // a reply to an earlier request
    };

    struct Reply {
        uint16_t identifier = 0;
        uint16_t sequence = 0;
        int ttl = -1;   // from the IP header; -1 when the message has none
        int bytes = 0;  // the payload read as zero-terminated text, bounded by the data
    };

    // Checks one received message against the request (identifier, sequence) it should answer.
    // With ip_header the message starts with an IPv4 header whose length is the low 4 bits of
    // its first byte times 4. Reads nothing outside [data, data + size). `reply` is filled as far
    // as the headers could be read.
    static Verdict ParseReply(const uint8_t* data, size_t size, bool ip_header, uint16_t identifier,
                              uint16_t sequence, Reply* reply);

    static const char* ToString(Verdict verdict);

    // Lost requests in percent, truncated; -1 when nothing was sent.
    static int32_t LossPercent(int32_t sent, int32_t received);
    // Mean reply time, by integer division; 0 before the first reply.
    static int32_t AverageTime(int32_t total, int32_t received);
};

}  // namespace kestrine
