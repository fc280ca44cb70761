#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/upgrade/XUpgrade.h"

namespace kestrine {

// The layout of a Vuzo268 firmware container: a 4-byte big-endian header length L, L bytes of
// comma-separated header text, then the packets' data back to back in header order. Field 0 of
// the header is "MainHeader", field 4 the packet count, and field 7 + 4 * i the size of packet i
// as 8 hexadecimal digits that spell its four bytes least significant first. Pure: it reads the
// bytes it is given and nothing else. Internal: not installed.
class Vuzo268Firmware {
public:
    static constexpr size_t kLengthSize = 4;
    static constexpr uint32_t kMaxHeaderLength = 1023;
    // The most bytes of the file that Parse looks at.
    static constexpr size_t kMaxHeadSize = kLengthSize + kMaxHeaderLength;
    static constexpr size_t kMaxPackets = 12;
    static constexpr char kFileType[] = "MainHeader";

    struct Layout {
        // UPDATE_PENDING for a sound container, otherwise the reason it is refused.
        UpdateState status = UPDATE_PENDING;
        uint32_t header_length = 0;
        // Bytes of each packet, in header order.
        std::vector<uint32_t> packet_sizes;
        // Each size field's eight digits read as one big-endian number, as the logs show it.
        std::vector<uint32_t> size_fields;
        // The sum of the packet sizes: the bytes the device is sent.
        int64_t total = 0;

        bool ok() const { return status == UPDATE_PENDING; }
        // Where the first packet's data starts in the file.
        int64_t data_offset() const { return static_cast<int64_t>(kLengthSize) + header_length; }
    };

    // Reads the container whose first `head_size` bytes are at `head` (at least kMaxHeadSize of
    // them, or the whole file when it is shorter) and whose whole size is `file_size`.
    //
    // Refused with UPDATE_FORMAT_ERROR: a header length of 0, above 1023 or running past the end
    // of the file; a packet count that is not 1 to 12, or fewer fields than its packets need; a
    // size field that is not exactly 8 hexadecimal digits (after an optional "0x"); an empty
    // packet; packet sizes that do not add up to exactly the data behind the header. A first
    // field other than "MainHeader" is UPDATE_FIRMWARE_TYPE_ERROR, a file below 5 bytes
    // UPDATE_FILE_TOO_SMALL.
    static Layout Parse(const uint8_t* head, size_t head_size, int64_t file_size);
};

}  // namespace kestrine
