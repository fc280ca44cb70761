// The Vuzo268 upgrade's answers on arbitrary pieces: the input is cut where its first byte says,
// and each piece (an exact-size copy) goes to a frame reader, whose frames are decoded with every
// answer reader, and to an upgrade task with no connection, which handles them as it would
// answers from a device.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/Vuzo268FrameReader.h"
#include "Kestrine/upgrade/Vuzo268UpgradeFrames.h"
#include "Kestrine/upgrade/XVuzo268Upgrade.h"

using kestrine::Vuzo268FrameReader;
using Frames = kestrine::Vuzo268UpgradeFrames;

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void Decode(const Vuzo268FrameReader& reader) {
    Require(reader.payload_size() <= Frames::kMaxPayload);
    Require(reader.size() == Frames::kHeaderSize + reader.payload_size());
    const uint8_t* payload = reader.payload();
    const size_t size = reader.payload_size();
    // An exact-size copy of the payload, so that a reader's overrun is caught.
    const std::vector<uint8_t> copy(payload, payload + size);
    uint32_t word = 0;
    uint32_t state = 0;
    int32_t status = 0;
    Require(Frames::LoginResult(copy.data(), copy.size(), &word) == (size >= 4));
    Require(Frames::DeviceStatus(copy.data(), copy.size(), &status) == (size >= 4));
    Require(Frames::UpdateResult(copy.data(), copy.size(), &word, &state) == (size >= 8));
    Require(Frames::VersionText(copy.data(), copy.size()).size() <= Frames::kMaxVersionText);
}

bool Reachable(UpdateState status) {
    switch (status) {
        case UPDATE_PENDING:
        case UPDATE_SUCCESS:
        case UPDATE_FAILED:
        case UPDATE_TYPE_MISMATCH:
        case UPDATE_LOGIN_ERROR_1:
        case UPDATE_LOGIN_ERROR_2:
        case UPDATE_LOGIN_ERROR_3:
        case UPDATE_INTERNAL_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        XLog::set_log_level(XLOG_FATAL);
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > 16384) return 0;
    const size_t step = static_cast<size_t>(data[0]) * 5 + 1;
    Vuzo268FrameReader reader;
    XVuzo268Upgrade upgrade;
    for (size_t at = 1; at < size;) {
        const size_t count = step < size - at ? step : size - at;
        std::vector<uint8_t> piece(data + at, data + at + count);
        at += count;
        for (size_t used = 0; used < piece.size();) {
            const size_t taken = reader.Feed(piece.data() + used, piece.size() - used);
            Require(taken >= 1 && taken <= piece.size() - used);
            used += taken;
            Require(reader.size() <= Vuzo268FrameReader::kCapacity);
            if (reader.has_frame()) {
                Require(std::memcmp(reader.payload() - Frames::kHeaderSize, Frames::kMagic, 4) ==
                        0);
                Decode(reader);
            }
        }
        upgrade.ReadCallback(piece.data(), static_cast<int>(piece.size()));
        Require(Reachable(upgrade.upgrade_status()));
    }
    return 0;
}
