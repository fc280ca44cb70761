#pragma once

#include <json/value.h>

namespace kestrine {

// Deepest nesting of arrays and objects accepted from a device. Real answers nest three deep;
// jsoncpp's own limit (about 1000) is reached by a single datagram and then it throws.
constexpr int kDeviceJsonDepth = 32;

// Parses JSON written by a device, as the devices' documents have always been read (comments
// allowed, bytes after the document ignored), into *value. False, with *value untouched, for
// text that is not JSON or nests deeper than kDeviceJsonDepth. Throws nothing. Internal: not
// installed.
bool ParseDeviceJson(const char* begin, const char* end, Json::Value* value);

}  // namespace kestrine
