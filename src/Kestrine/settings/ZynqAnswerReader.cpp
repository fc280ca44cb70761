/*
 * Feed appends each piece to one fixed buffer and asks check whether the bytes so far make a
 * complete answer. check decides from the fixed part alone, chosen by command and sub-command. A
 * finished answer stays readable until the next Feed, which starts over with Reset.
 */
#include "Kestrine/settings/ZynqAnswerReader.h"

#include <algorithm>
#include <cstring>

#include "Kestrine/settings/ZynqSettingsFrames.h"

namespace kestrine {

using Frames = ZynqSettingsFrames;

void ZynqAnswerReader::Reset() {
    std::memset(buf_, 0, sizeof(buf_));
    size_ = 0;
    truncated_ = false;
    finished_ = false;
    skipped_ = 0;
}

ZynqAnswerReader::Status ZynqAnswerReader::Feed(const uint8_t* data, size_t size) {
    if (finished_) Reset();
    if (data == nullptr) size = 0;
    // Leading bytes are skipped only at the start of an answer; e.g. 00 00 95 28 skips two bytes.
    if (size_ == 0) {
        // The tail of an answer split after its fixed part may precede the next one: resume at
        // the next head.
        const void* head = size > 0 ? std::memchr(data, ZynqSettingsFrames::kHead, size) : nullptr;
        const size_t skip =
            head != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(head) - data) : size;
        skipped_ += skip;
        data += skip;
        size -= skip;
        // A piece with no 0x95 is kCorrupt and marked finished, so the next piece starts afresh.
        if (size == 0 && skip > 0) {
            finished_ = true;
            return Status::kCorrupt;
        }
    }
    // Bytes past kCapacity are dropped, but the answer is still checked on what was kept.
    const size_t taken = std::min(size, kCapacity - size_);
    if (taken > 0) std::memcpy(buf_ + size_, data, taken);
    size_ += taken;
    if (taken < size) truncated_ = true;
    const Status status = check();
    finished_ = status != Status::kNeedMore;
    return status;
}

ZynqAnswerReader::Status ZynqAnswerReader::check() const {
    if (size_ >= 1 && buf_[0] != Frames::kHead) return Status::kCorrupt;
    if (size_ < 2) return Status::kNeedMore;
    const uint8_t command = buf_[1];
    if (command == Frames::kAuthentication) {
        if (size_ < 3) return Status::kNeedMore;
        if (buf_[2] == 0x02) {
            // A challenge is one cipher block at most; a longer one would overrun it.
            if (truncated_ || size_ - 3 > kMaxChallenge) return Status::kCorrupt;
            return size_ - 3 < kMinChallenge ? Status::kNeedMore : Status::kDone;
        }
        if (buf_[2] == 0x04 && size_ < 4) return Status::kNeedMore;
        return Status::kDone;
    }
    // Any other command is complete after its first two bytes.
    if (command != Frames::kSettings && command != Frames::kControl) return Status::kDone;
    if (size_ < 4) return Status::kNeedMore;
    const uint8_t sub = buf_[2];
    const bool carries_data =
        (command == Frames::kSettings && (sub == 1 || sub == 2 || sub == 4)) ||
        (command == Frames::kControl && sub == 0x80);
    // e.g. 95 28 01 01 needs eight bytes in all, while 95 28 01 02 is done at four, since a
    // failure carries no data.
    if (buf_[3] == 1 && carries_data && size_ < kDataOffset) return Status::kNeedMore;
    return Status::kDone;
}

}  // namespace kestrine
