/*
 * Copies datagram bytes into a fixed buffer and cuts records off its front by count alone. The
 * member forms only pass the object's own buffer and length to the static forms, which do the work
 * on any buffer of kCapacity bytes.
 */
#include "Kestrine/discovery/Vuzo268Reassembly.h"

#include <cstring>

namespace kestrine {

bool Vuzo268Reassembly::Append(uint8_t* buf, size_t& len, const uint8_t* data, size_t size) {
    if (size == 0) return true;
    // Checking len against kCapacity first keeps kCapacity - len from wrapping; then size is
    // compared with the room left, e.g. len 1900 leaves 148, so a 200-byte datagram is refused.
    if (buf == nullptr || data == nullptr || len > kCapacity || size > kCapacity - len) {
        return false;
    }
    std::memcpy(buf + len, data, size);
    len += size;
    return true;
}

size_t Vuzo268Reassembly::NextRecordSize(size_t len) {
    if (len < kRecordSize) return 0;
    // For example, 100 bytes held gives 0, 130 gives 128, and 150 gives 148.
    return len < kLongRecordSize ? kRecordSize : kLongRecordSize;
}

size_t Vuzo268Reassembly::TakeRecord(uint8_t* buf, size_t& len, void* out, size_t capacity) {
    const size_t size = NextRecordSize(len);
    if (size == 0 || buf == nullptr || out == nullptr || capacity < size || len > kCapacity) {
        return 0;
    }
    std::memcpy(out, buf, size);
    // The regions overlap, hence memmove: the bytes after the record slide to the front.
    std::memmove(buf, buf + size, len - size);
    len -= size;
    return size;
}

bool Vuzo268Reassembly::Append(const uint8_t* data, size_t size) {
    return Append(buf_, len_, data, size);
}

size_t Vuzo268Reassembly::NextRecordSize() const { return NextRecordSize(len_); }

size_t Vuzo268Reassembly::TakeRecord(void* out, size_t capacity) {
    return TakeRecord(buf_, len_, out, capacity);
}

}  // namespace kestrine
