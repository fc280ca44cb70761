#include "Kestrine/discovery/RV1109Request.h"

#include <json/value.h>
#include <json/writer.h>
#include <time.h>

#include <cstdio>

#include "Kestrine/platform/HardwareAddress.h"

namespace kestrine {

std::atomic<int64_t> RV1109Request::last_uuid_time_{0};

namespace {

constexpr int64_t kUnixEpochMicroseconds = 11644473600000000;  // 1601-01-01 to 1970-01-01
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000;      // 1582-10-15 to 1970-01-01
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000;    // in 100 ns units

}  // namespace

std::string RV1109Request::RequestId(uint64_t filetime, uint64_t node,
                                     std::atomic<int64_t>& last_time) {
    const int64_t microseconds = static_cast<int64_t>(filetime / 10) - kUnixEpochMicroseconds;
    // Whole seconds pass through a signed 32-bit field (wrapping in 2038) as they always have.
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(microseconds / 1000000));
    const int64_t rest = microseconds % 1000000;
    const int64_t now = static_cast<int64_t>(seconds) * 10000000 + rest * 1000 / 100;

    int64_t previous = last_time.load();
    int64_t used = 0;
    do {
        used = now > previous ? now : previous + 1;
    } while (!last_time.compare_exchange_weak(previous, used));

    const uint64_t t = static_cast<uint64_t>(used) + kGregorianOffset;
    const uint64_t high =
        ((t & 0xFFFFFFFFu) << 32) | (((t >> 32) & 0xFFFFu) << 16) | 0x1000u | ((t >> 48) & 0x0FFFu);
    // The clock sequence comes from the timestamp's low 14 bits, not from a random source.
    const uint64_t low = (uint64_t{1} << 63) | (((t >> 8) & 0x3Fu) << 56) | ((t & 0xFFu) << 48) |
                         (node & 0xFFFFFFFFFFFFu);

    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFu));
    return text;
}

std::string RV1109Request::NewRequestId() {
    return RequestId(FileTimeNow(), platform::HardwareAddress::FirstEthernetNode(),
                     last_uuid_time_);
}

uint64_t RV1109Request::FileTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000 +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

std::string RV1109Request::RequestText(const std::string& request_id) {
    Json::Value request;
    request["Cmd"] = "Discovery";
    request["Content"] = "{}";
    request["ReqUUID"] = request_id;
    // Devices have always received three-space indentation. StyledWriter still writes it;
    // Value::toStyledString of current jsoncpp indents with tabs.
    Json::StyledWriter writer;
    return writer.write(request);
}

}  // namespace kestrine
