#include "Kestrine/upgrade/Vuzo268Firmware.h"

#include <limits>
#include <string>

#include "Kestrine/runtime/XTools.h"

namespace kestrine {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool hexPrefixed(const std::string& field) {
    return field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The packet count as atoi reads it (leading blanks, a sign, the digits up to the first other
// character), held at the int range instead of overflowing.
long long countOf(const std::string& field) {
    size_t i = 0;
    while (i < field.size() && isSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (value <= std::numeric_limits<int>::max()) value = value * 10 + (field[i] - '0');
    }
    return negative ? -value : value;
}

Vuzo268Firmware::Layout refused(UpdateState status) {
    Vuzo268Firmware::Layout layout;
    layout.status = status;
    return layout;
}

}  // namespace

Vuzo268Firmware::Layout Vuzo268Firmware::Parse(const uint8_t* head, size_t head_size,
                                               int64_t file_size) {
    if (file_size < 5) return refused(UPDATE_FILE_TOO_SMALL);
    if (head == nullptr || head_size < kLengthSize) return refused(UPDATE_FORMAT_ERROR);

    const uint32_t length = static_cast<uint32_t>(head[0]) << 24 |
                            static_cast<uint32_t>(head[1]) << 16 |
                            static_cast<uint32_t>(head[2]) << 8 | head[3];
    // The header must fit in the file behind its length field, and in what we were given.
    if (length < 1 || length > kMaxHeaderLength ||
        static_cast<int64_t>(length) > file_size - static_cast<int64_t>(kLengthSize) ||
        length > head_size - kLengthSize) {
        return refused(UPDATE_FORMAT_ERROR);
    }

    const std::string text(reinterpret_cast<const char*>(head) + kLengthSize, length);
    const std::vector<std::string> fields = XTools::split(text, ',');
    if (fields.empty()) return refused(UPDATE_FORMAT_ERROR);
    if (fields[0] != kFileType) return refused(UPDATE_FIRMWARE_TYPE_ERROR);
    if (fields.size() < 5) return refused(UPDATE_FORMAT_ERROR);
    const long long count = countOf(fields[4]);
    // Packet i's size is field 7 + 4 * i: the last packet needs 4 * count + 4 fields.
    if (count < 1 || count > static_cast<long long>(kMaxPackets) ||
        fields.size() < static_cast<size_t>(4 * count + 4)) {
        return refused(UPDATE_FORMAT_ERROR);
    }

    Layout layout;
    layout.header_length = length;
    for (long long i = 0; i < count; ++i) {
        const std::string& field = fields[static_cast<size_t>(7 + 4 * i)];
        // HexStrToBytes reads the digits behind a "0x" prefix; nothing else may stand there.
        const size_t digits = hexPrefixed(field) ? 2 : 0;
        if (field.size() != digits + 8) return refused(UPDATE_FORMAT_ERROR);
        for (size_t d = digits; d < field.size(); ++d) {
            if (!isHexDigit(field[d])) return refused(UPDATE_FORMAT_ERROR);
        }
        unsigned char bytes[4] = {};
        if (HexStrToBytes(field, bytes, 8) != 4) return refused(UPDATE_FORMAT_ERROR);
        const uint32_t size =
            static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        // An empty packet would leave the device waiting for data that never comes.
        if (size == 0) return refused(UPDATE_FORMAT_ERROR);
        layout.packet_sizes.push_back(size);
        layout.size_fields.push_back(static_cast<uint32_t>(bytes[0]) << 24 |
                                     static_cast<uint32_t>(bytes[1]) << 16 |
                                     static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]);
        layout.total += size;
    }
    // Every byte behind the header belongs to exactly one packet: anything else means the
    // header does not describe this file.
    if (layout.total != file_size - layout.data_offset()) return refused(UPDATE_FORMAT_ERROR);
    return layout;
}

}  // namespace kestrine
