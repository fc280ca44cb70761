/*
 * Checks the size before memcmp, so a datagram shorter than the prefix is rejected without reading
 * past it.
 */
#include "Kestrine/discovery/ZynqProtocol.h"

#include <cstring>

namespace kestrine {

bool ZynqProtocol::IsZynqAnswer(const uint8_t* data, size_t size) {
    return data != nullptr && size >= kAnswerPrefixSize &&
           std::memcmp(data, kAnswerPrefix, kAnswerPrefixSize) == 0;
}

}  // namespace kestrine
