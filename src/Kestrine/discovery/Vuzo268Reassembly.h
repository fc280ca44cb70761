#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrine {

// Rebuilds Vuzo268 answer records from the datagrams of one endpoint. Answers are 128-byte
// records, or 148 bytes with an addition; the bytes are cut into records by count alone, so a
// datagram of another size shifts every later record (Parse then refuses them). Internal: not
// installed.
class Vuzo268Reassembly {
public:
    static constexpr size_t kCapacity = 2048;
    static constexpr size_t kRecordSize = 128;
    static constexpr size_t kLongRecordSize = 148;

    // Adds the bytes behind those held. A datagram that does not fit in what is left of the
    // buffer is refused whole (false, nothing added): cutting it would leave part of a record
    // that the next datagram's bytes would complete into garbage. With records taken after every
    // datagram of at most 1024 bytes, fewer than 128 bytes are held and everything fits.
    bool Append(const uint8_t* data, size_t size);

    // The size of the next complete record: 0 while fewer than 128 bytes are held, 128 while
    // fewer than 148, else 148.
    size_t NextRecordSize() const;

    // Moves the next complete record into `out` and returns its size. Returns 0, taking
    // nothing, when no record is complete or `capacity` is smaller than the record.
    size_t TakeRecord(void* out, size_t capacity);

    size_t len() const { return len_; }

    // The same steps over a buffer of kCapacity bytes held elsewhere (a search endpoint's).
    static bool Append(uint8_t* buf, size_t& len, const uint8_t* data, size_t size);
    static size_t NextRecordSize(size_t len);
    static size_t TakeRecord(uint8_t* buf, size_t& len, void* out, size_t capacity);

private:
    uint8_t buf_[kCapacity] = {};
    size_t len_ = 0;
};

}  // namespace kestrine
