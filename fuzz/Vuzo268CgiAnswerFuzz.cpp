// The Vuzo268 CGI answer parser (libxml2 walk) on arbitrary bytes, fed in two pieces: no read
// outside them, no expansion beyond them, fields never longer than the record's.
#include <cstddef>
#include <cstdint>

#include "Kestrine/settings/Vuzo268Cgi.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    kestrine::Vuzo268CgiAnswer answer;
    kestrine::AnswerStatus status = answer.Feed(data, split);
    if (status == kestrine::AnswerStatus::NeedMore)
        status = answer.Feed(data + split, size - split);
    Require(answer.serial_num().size() <= kestrine::Vuzo268CgiAnswer::kSerialMax);
    Require(answer.model().size() <= kestrine::Vuzo268CgiAnswer::kModelMax);
    Require(answer.result() == 0 || answer.result() == 1);
    if (answer.parse_failed()) Require(status == kestrine::AnswerStatus::Corrupt);
    return 0;
}
