/*
 * Simulates the device's upgrade protocol on top of DeviceServer's connection callbacks. OnData
 * splits each connection's bytes into "INF\0" frames with 16-byte heads, or, while a packet is
 * announced, passes raw firmware bytes to takeData. handle answers each command according to the
 * connection's Session and the configured fault, and answer frames and sends the reply. Sessions
 * are used only on the loop thread. Requests, packets, bytes, reboots and refused frames are
 * appended through Record and read by tests through the locked accessors and the WaitFor methods.
 */
#include "Vuzo268UpgradeDevice.h"

#include <algorithm>
#include <utility>

namespace kestrine::devsim {

namespace {

// Head layout: the magic, the big-endian command at 4, a word at 8 that answers set to zero, and
// the payload length at 12.
constexpr size_t kHead = 16;
// A frame whose length word is above this is refused as oversize.
constexpr size_t kLongestPayload = 1008;
constexpr char kMagic[4] = {'I', 'N', 'F', '\0'};

// The device's commands.
constexpr uint32_t kLogin = 1;
constexpr uint32_t kVersion = 3;
constexpr uint32_t kUpdate = 5;
constexpr uint32_t kReboot = 7;
// Used only under Chatter, as the command of the frame sent ahead of each answer.
constexpr uint32_t kNoise = 0x63;

// The wait before a connection is closed after the reboot answer.
constexpr auto kRestartDelay = std::chrono::milliseconds(100);

// Bytes past the end read as zero, so a two-byte string 00 01 read at 0 gives 0x00010000.
uint32_t readBig(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(at + i < bytes.size() ? bytes[at + i] : 0);
    }
    return value;
}

std::string big(uint32_t value) {
    std::string out(4, '\0');
    // Most significant byte first: big(1) gives 00 00 00 01.
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

std::string little(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    std::string out(4, '\0');
    // Least significant byte first: little(-1) gives FF FF FF FF.
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(bits >> (8 * i));
    return out;
}

// A zero-terminated text inside a fixed field.
std::string fieldText(const std::string& payload, size_t at, size_t room) {
    // An offset past the payload gives empty text. substr clamps the field at the payload's end,
    // and the text stops at the first zero, so "admin" followed by zeros gives "admin".
    if (at >= payload.size()) return {};
    const std::string field = payload.substr(at, room);
    return field.substr(0, field.find('\0'));
}

// The length word carries the payload's size, and the word at 8 is zero.
std::string frame(uint32_t command, const std::string& payload) {
    return std::string(kMagic, sizeof(kMagic)) + big(command) + big(0) +
           big(static_cast<uint32_t>(payload.size())) + payload;
}

}  // namespace

// Linear search. On an unknown name *fault is left unchanged and false is returned.
bool ParseVuzo268UpgradeFault(const std::string& name, Vuzo268UpgradeFault* fault) {
    static const std::pair<const char*, Vuzo268UpgradeFault> kNames[] = {
        {"none", Vuzo268UpgradeFault::None},
        {"login-1", Vuzo268UpgradeFault::Login1},
        {"login-2", Vuzo268UpgradeFault::Login2},
        {"login-3", Vuzo268UpgradeFault::Login3},
        {"login-error", Vuzo268UpgradeFault::LoginError},
        {"version-fail", Vuzo268UpgradeFault::VersionFail},
        {"type-mismatch", Vuzo268UpgradeFault::TypeMismatch},
        {"error-code", Vuzo268UpgradeFault::ErrorCode},
        {"reboot-fail", Vuzo268UpgradeFault::RebootFail},
        {"silence", Vuzo268UpgradeFault::Silence},
        {"close-mid-transfer", Vuzo268UpgradeFault::CloseMidTransfer},
        {"close-before-reboot", Vuzo268UpgradeFault::CloseBeforeReboot},
        {"silent-after-data", Vuzo268UpgradeFault::SilentAfterData},
        {"garbage", Vuzo268UpgradeFault::Garbage},
        {"split", Vuzo268UpgradeFault::Split},
        {"chatter", Vuzo268UpgradeFault::Chatter},
        {"out-of-step", Vuzo268UpgradeFault::OutOfStep},
    };
    for (const auto& entry : kNames) {
        if (name == entry.first) {
            *fault = entry.second;
            return true;
        }
    }
    return false;
}

const char* Vuzo268UpgradeFaultNames() {
    return "none, login-1, login-2, login-3, login-error, version-fail, type-mismatch, "
           "error-code, reboot-fail, silence, close-mid-transfer, close-before-reboot, "
           "silent-after-data, garbage, split, chatter, out-of-step";
}

// Only Split reaches DeviceServer, which splits the sends. Every other fault is handled in this
// class, so the base runs with None.
Vuzo268UpgradeDevice::Vuzo268UpgradeDevice(const Options& options)
    : DeviceServer(options.fault == Vuzo268UpgradeFault::Split ? DeviceFault::Split
                                                               : DeviceFault::None),
      options_(options) {}

Vuzo268UpgradeDevice::~Vuzo268UpgradeDevice() { Stop(); }

std::vector<Vuzo268UpgradeDevice::Request> Vuzo268UpgradeDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::vector<uint8_t>> Vuzo268UpgradeDevice::packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

std::vector<uint8_t> Vuzo268UpgradeDevice::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int Vuzo268UpgradeDevice::reboots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots_;
}

int Vuzo268UpgradeDevice::bad_frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_frames_;
}

bool Vuzo268UpgradeDevice::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return requests_.size() >= count; }, timeout);
}

bool Vuzo268UpgradeDevice::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return packets_.size() >= count; }, timeout);
}

bool Vuzo268UpgradeDevice::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return received_.size() >= count; }, timeout);
}

// A new connection starts logged out, with no packet under way and no update requests.
void Vuzo268UpgradeDevice::OnOpen(uint64_t id) { sessions_[id] = Session(); }

void Vuzo268UpgradeDevice::OnData(uint64_t id, std::string& input) {
    Session& session = sessions_[id];
    // Every pass takes bytes off the input or returns.
    while (!input.empty()) {
        // While a packet is announced, the bytes are firmware data, not frames.
        if (session.remaining > 0) {
            if (!takeData(id, session, input)) return;
            continue;
        }
        // The magic is compared over as many bytes as have come: "IN" alone passes and waits for
        // more, while a wrong first byte is refused at once.
        const size_t magic = std::min(input.size(), sizeof(kMagic));
        const bool bad_magic = input.compare(0, magic, kMagic, magic) != 0;
        // Oversize can be judged only once the length word at 12 has arrived.
        const bool oversize = input.size() >= kHead && readBig(input, 12) > kLongestPayload;
        if (bad_magic || oversize) {
            Record([&] { ++bad_frames_; });
            DeviceServer::Close(id);
            return;
        }
        if (input.size() < kHead) return;
        // Example: a login frame with a 68-byte payload needs 84 bytes before it is handled.
        const size_t length = kHead + readBig(input, 12);
        if (input.size() < length) return;
        const uint32_t command = readBig(input, 4);
        const std::string payload = input.substr(kHead, length - kHead);
        input.erase(0, length);
        // handle returns false only after it has closed the connection, so parsing stops.
        if (!handle(id, session, command, payload)) return;
    }
}

bool Vuzo268UpgradeDevice::takeData(uint64_t id, Session& session, std::string& input) {
    // Example: with 1000 bytes remaining and 1500 in input, 1000 are taken and 500 stay for the
    // frame parser.
    const size_t count = std::min<size_t>(session.remaining, input.size());
    session.packet.insert(session.packet.end(), input.begin(),
                          input.begin() + static_cast<long>(count));
    Record([&] {
        received_.insert(received_.end(), input.begin(), input.begin() + static_cast<long>(count));
    });
    input.erase(0, count);
    session.remaining -= static_cast<uint32_t>(count);
    // CloseMidTransfer applies only while the connection's first update request is in effect. With
    // 1000 bytes announced, it closes once 500 have arrived.
    const bool first_packet = session.update_requests == 1;
    if (options_.fault == Vuzo268UpgradeFault::CloseMidTransfer && first_packet &&
        session.packet.size() * 2 >= session.announced) {
        DeviceServer::Close(id);
        return false;
    }
    // A partial packet waits for more bytes without answering.
    if (session.remaining > 0) return true;
    Record([&] { packets_.push_back(session.packet); });
    session.packet.clear();
    if (options_.fault != Vuzo268UpgradeFault::SilentAfterData) {
        // Answers command 6 with (0, taken_state).
        answer(id, 6, big(0) + big(options_.taken_state));
    }
    return true;
}

void Vuzo268UpgradeDevice::answer(uint64_t id, uint32_t command, const std::string& payload) {
    std::string bytes = frame(command, payload);
    // The noise frame goes in the same send, ahead of the real answer.
    if (options_.fault == Vuzo268UpgradeFault::Chatter) {
        bytes = frame(kNoise, "status: idle") + bytes;
    }
    Send(id, bytes);
}

bool Vuzo268UpgradeDevice::handle(uint64_t id, Session& session, uint32_t command,
                                  const std::string& payload) {
    // Every parsed request is recorded, whatever the fault.
    Record([&] { requests_.push_back(Request{command, {payload.begin(), payload.end()}}); });
    const Vuzo268UpgradeFault fault = options_.fault;
    // Silence records the request but never answers, and keeps the connection open.
    if (fault == Vuzo268UpgradeFault::Silence) return true;
    if (fault == Vuzo268UpgradeFault::Garbage) {
        // More than a frame's worth, and never the magic.
        std::string noise;
        while (noise.size() < 3000) noise += "\x13\x37 no frame here \xFE\xED";
        Send(id, noise);
        return true;
    }

    // OutOfStep answers the login with the reboot answer (command 8), then closes after the
    // restart delay. IsOpen skips the close if the connection has already gone.
    if (fault == Vuzo268UpgradeFault::OutOfStep && command == kLogin) {
        answer(id, 8, little(0) + big(0));
        After(kRestartDelay, [this, id] {
            if (IsOpen(id)) DeviceServer::Close(id);
        });
        return true;
    }
    switch (command) {
        case kLogin: {
            // A login fault's code takes precedence. Otherwise the payload must be exactly 68
            // bytes, with the username in the first 32-byte field and the password in the next.
            // Only code 0 logs the connection in.
            uint32_t code = 0;
            if (fault == Vuzo268UpgradeFault::Login1) {
                code = 1;
            } else if (fault == Vuzo268UpgradeFault::Login2) {
                code = 2;
            } else if (fault == Vuzo268UpgradeFault::Login3) {
                code = 3;
            } else if (fault == Vuzo268UpgradeFault::LoginError) {
                code = 0xFFFFFFFFu;
            } else if (payload.size() != 68 || fieldText(payload, 0, 32) != options_.username) {
                code = 1;
            } else if (fieldText(payload, 32, 32) != options_.password) {
                code = 2;
            }
            session.logged_in = code == 0;
            answer(id, 2, big(code));
            return true;
        }
        case kVersion: {
            // The status is -1 when VersionFail is set or the connection is not logged in.
            const bool fail = fault == Vuzo268UpgradeFault::VersionFail || !session.logged_in;
            std::string text = options_.version.substr(0, 51);
            // The text is cut to 51 characters and padded with zeros to 52, so it always ends in a
            // zero. The payload is 56 bytes with the status.
            text.resize(52, '\0');
            answer(id, 4, little(fail ? -1 : 0) + text);
            return true;
        }
        case kUpdate: {
            // The counter grows even when the request is refused, so "first" means the
            // connection's first update request, whatever its outcome.
            ++session.update_requests;
            const bool first = session.update_requests == 1;
            uint32_t code = 0;
            if (!session.logged_in) {
                code = 1;
            } else if (first && fault == Vuzo268UpgradeFault::TypeMismatch) {
                code = 8;
            } else if (first && fault == Vuzo268UpgradeFault::ErrorCode) {
                code = static_cast<uint32_t>(options_.error_code);
            } else if (payload.size() != 36 || readBig(payload, 0) != 1 ||
                       readBig(payload, 8) != 1 || readBig(payload, 4) == 0) {
                code = 2;
            }
            if (code != 0) {
                answer(id, 6, big(code) + big(0));
                return true;
            }
            // The size at 4 becomes both announced and remaining, and the bytes that follow go to
            // takeData.
            session.announced = session.remaining = readBig(payload, 4);
            session.packet.clear();
            answer(id, 6, big(0) + big(1));
            return true;
        }
        case kReboot: {
            // The connection closes without an answer, and false stops OnData from parsing
            // further.
            if (fault == Vuzo268UpgradeFault::CloseBeforeReboot) {
                DeviceServer::Close(id);
                return false;
            }
            const bool fail = fault == Vuzo268UpgradeFault::RebootFail;
            // Only a successful reboot is counted.
            if (!fail) Record([&] { ++reboots_; });
            answer(id, 8, little(fail ? -1 : 0) + big(0));
            if (!fail && options_.close_after_reboot) {
                // The close waits for the restart delay so the reboot answer can go out first.
                After(kRestartDelay, [this, id] {
                    if (IsOpen(id)) DeviceServer::Close(id);
                });
            }
            return true;
        }
        default:
            // Unknown commands are recorded but get no answer.
            return true;
    }
}

}  // namespace kestrine::devsim
