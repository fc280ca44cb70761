#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrine {

// The bytes of Zynq discovery: the request sent to the group and the prefix of every answer.
// Internal: not installed.
class ZynqProtocol {
public:
    // Sent without a terminating zero.
    static constexpr char kRequest[] = "Come on baby!";
    static constexpr size_t kRequestSize = sizeof kRequest - 1;

    // "I`m here!"
    static constexpr uint8_t kAnswerPrefix[] = {0x49, 0x60, 0x6D, 0x20, 0x68,
                                                0x65, 0x72, 0x65, 0x21};
    static constexpr size_t kAnswerPrefixSize = sizeof kAnswerPrefix;

    // Whether the datagram begins with the answer prefix; reads nothing past `size` bytes.
    static bool IsZynqAnswer(const uint8_t* data, size_t size);
};

}  // namespace kestrine
