/*
 * Splits the bytes a device sends into fixed-length frames. FrameLength sorts the bytes at a
 * position into a whole frame, the start of one, or no frame, and Feed walks its input with it.
 * Feed first puts back the bytes held in pending_ from the previous call. It returns complete
 * frames as Answers, skips bytes that start no frame up to the next head while counting them in
 * skipped_, and stores a trailing partial frame back in pending_. Reset clears both the held bytes
 * and the count.
 */
#include "Kestrine/upgrade/ZynqUpgradeAnswerReader.h"

#include <algorithm>
#include <cstring>

#include "Kestrine/settings/ZynqSettingsFrames.h"
#include "Kestrine/upgrade/ZynqUpgradeFrames.h"

namespace kestrine {

// Each check returns 0 as soon as the bytes run out before the next deciding byte, so any prefix
// of a valid frame asks for more instead of being refused; 95 30 10 01 with size 4 gives 0, and
// with a fifth byte gives 5.
long ZynqUpgradeAnswerReader::FrameLength(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return 0;
    if (data[0] != ZynqSettingsFrames::kHead) return -1;
    if (size < 2) return 0;
    const uint8_t command = data[1];
    if (command != ZynqSettingsFrames::kAuthentication && command != ZynqUpgradeFrames::kUpgrade) {
        return -1;
    }
    if (size < 3) return 0;
    const uint8_t sub = data[2];
    if (command == ZynqSettingsFrames::kAuthentication) {
        if (sub == 0x02) {
            const size_t length = 3 + kChallengeSize;
            return size < length ? 0 : static_cast<long>(length);
        }
        if (sub != 0x04) return -1;
        if (size < 4) return 0;
        return data[3] <= 0x01 ? 4 : -1;
    }
    if (sub != 0x01 && sub != 0x10) return -1;
    if (size < 4) return 0;
    const uint8_t code = data[3];
    if (sub == 0x01) return code >= 0x01 && code <= 0x03 ? 4 : -1;
    // Code 02 carries no percentage byte and ends after four bytes, while 00 and 01 need a fifth.
    if (code == 0x02) return 4;
    if (code > 0x01) return -1;
    return size < 5 ? 0 : 5;
}

void ZynqUpgradeAnswerReader::Reset() {
    pending_.fill(0);
    pending_size_ = 0;
    skipped_ = 0;
}

std::vector<ZynqUpgradeAnswerReader::Answer> ZynqUpgradeAnswerReader::Feed(const uint8_t* data,
                                                                           size_t size) {
    std::vector<Answer> answers;
    if (data == nullptr || size == 0) return answers;
    // A partial frame is short, so joining it to the piece costs little.
    std::vector<uint8_t> input(pending_.begin(), pending_.begin() + pending_size_);
    input.insert(input.end(), data, data + size);
    pending_size_ = 0;
    pending_.fill(0);

    size_t at = 0;
    while (at < input.size()) {
        const size_t left = input.size() - at;
        const long length = FrameLength(input.data() + at, left);
        if (length == 0) {
            // A frame's beginning: complete it with the next piece.
            std::copy(input.begin() + at, input.end(), pending_.begin());
            // left is at most 10 here, because 0 is only returned below the longest fixed length
            // of 11, so it fits pending_.
            pending_size_ = left;
            break;
        }
        if (length < 0) {
            const void* head =
                std::memchr(input.data() + at + 1, ZynqSettingsFrames::kHead, left - 1);
            const size_t skip =
                head != nullptr
                    ? static_cast<size_t>(static_cast<const uint8_t*>(head) - (input.data() + at))
                    : left;
            skipped_ += skip;
            at += skip;
            continue;
        }
        Answer answer;
        size_t taken = static_cast<size_t>(length);
        const bool challenge =
            input[at + 1] == ZynqSettingsFrames::kAuthentication && input[at + 2] == 0x02;
        if (challenge) {
            // The rest of a longer challenge, when it came with it. Bytes held back from an
            // earlier piece all lie before the challenge's end, so these are from this piece.
            taken += std::min(kMaxChallenge - kChallengeSize, input.size() - (at + taken));
        }
        std::copy(input.begin() + at, input.begin() + at + taken, answer.bytes.begin());
        answer.size = taken;
        answers.push_back(answer);
        at += taken;
    }
    return answers;
}

}  // namespace kestrine
