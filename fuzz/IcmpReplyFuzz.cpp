// The echo-reply check on arbitrary bytes. Layout of an input: one flag byte (bit 0: the message
// starts with an IP header), two bytes of identifier and two of sequence as they lie in memory,
// then the message. The message is copied into an allocation of exactly its size, so any read
// beyond it is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Kestrine/runtime/IcmpEcho.h"

using kestrine::IcmpEcho;

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool ip_header = (data[0] & 1) != 0;
    uint16_t identifier;
    uint16_t sequence;
    std::memcpy(&identifier, data + 1, 2);
    std::memcpy(&sequence, data + 3, 2);
    const size_t length = size - 5;
    auto message = std::make_unique<uint8_t[]>(length);
    if (length > 0) std::memcpy(message.get(), data + 5, length);

    IcmpEcho::Reply reply;
    const IcmpEcho::Verdict verdict =
        IcmpEcho::ParseReply(message.get(), length, ip_header, identifier, sequence, &reply);
    const bool headers_read =
        verdict != IcmpEcho::Verdict::kTruncated && verdict != IcmpEcho::Verdict::kBadHeaderLength;
    if (headers_read) {
        const size_t offset = ip_header ? static_cast<size_t>(message[0] & 0x0f) * 4 : 0;
        Require(offset + IcmpEcho::kHeaderSize <= length);
        Require(reply.bytes >= 0 &&
                static_cast<size_t>(reply.bytes) <= length - offset - IcmpEcho::kHeaderSize);
        Require(ip_header ? (reply.ttl >= 0 && reply.ttl <= 255) : reply.ttl == -1);
    }
    if (verdict == IcmpEcho::Verdict::kAccepted) {
        Require(reply.identifier == identifier && reply.sequence == sequence);
    }
    IcmpEcho::CheckSum(message.get(), length);

    // Our own request, turned into its reply, is always accepted.
    uint8_t echo[IcmpEcho::kRequestSize];
    IcmpEcho::BuildRequest(identifier, sequence, echo);
    Require(IcmpEcho::CheckSum(echo, sizeof(echo)) == 0);
    echo[0] = 0;
    Require(IcmpEcho::ParseReply(echo, sizeof(echo), false, identifier, sequence, &reply) ==
                IcmpEcho::Verdict::kAccepted &&
            reply.bytes == 32);
    return 0;
}
