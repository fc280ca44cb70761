// The RV1109 settings answer parser on arbitrary bytes, fed in two pieces: it must never read
// outside them, and once complete it must never have wanted all of them.
#include <cstddef>
#include <cstdint>

#include "Kestrine/settings/RV1109Command.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    kestrine::RV1109Answer answer;
    kestrine::AnswerStatus status = answer.Feed(data, split);
    if (status == kestrine::AnswerStatus::NeedMore)
        status = answer.Feed(data + split, size - split);
    if (answer.SetWiredNetSucceeded()) {
        Require(status == kestrine::AnswerStatus::Done);
        Require(answer.cmd() == "AswSetWiredNetPara" && answer.result() == 0);
    }
    answer.Reset();
    Require(!answer.SetWiredNetSucceeded());
    return 0;
}
