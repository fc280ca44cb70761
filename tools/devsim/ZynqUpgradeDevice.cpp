/*
 * Simulates the device end of a firmware upgrade over a byte stream. OnData cuts frames with
 * frameLength and hands them to handle, which answers the challenge and its reply and reads the
 * 1047-byte upgrade request. Once the request is accepted, the connection's Peer switches to
 * receiving, and takeFirmware takes raw bytes up to the announced size. finishFirmware then checks
 * them, and report sends timed progress and an ending. Every answer goes out through send, which
 * applies the Noise and Split faults, and hangUp marks a Peer closing before closing it later;
 * Peer state is used only on the serving thread, while the recorded frames, request, firmware and
 * counters sit behind mutex_ for the accessors.
 */
#include "ZynqUpgradeDevice.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>

#include "ZynqSettingsDevice.h"

namespace kestrine::devsim {

namespace {

// First byte of every frame in both directions.
constexpr uint8_t kHead = 0x95;
// 3-byte head, 4-byte size, 16-byte digest and 1024 head bytes: 3 + 4 + 16 + 1024 = 1047.
constexpr size_t kRequestSize = 1047;
constexpr size_t kHeadSize = 1024;
// The second piece of a split answer follows after this.
constexpr std::chrono::milliseconds kSplitDelay{20};
// A hang-up waits for what was sent before it to leave, the second piece of a split answer
// included.
constexpr std::chrono::milliseconds kHangUpDelay{60};

// Bytes that look like the start of frames without being any.
const std::string kJunk(
    "\x00\x13\x37\x95\x42\x95\x27\x07\x95\x30\x05\x95\x30\x01\x09\x95\x30\x10"
    "\x07junk\n",
    24);

// Built from a brace list so zero bytes, such as a 0 % report, stay in the frame.
std::string bytesOf(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

// Gives the raw 16-byte digest, compared byte for byte with the request's; a failure gives an
// empty string, which never matches a 16-byte digest.
std::string md5Of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

// A null fault just checks the name; an unknown name returns false and leaves *fault untouched.
bool ParseZynqUpgradeFault(const std::string& name, ZynqUpgradeFault* fault) {
    static const std::pair<const char*, ZynqUpgradeFault> kNames[] = {
        {"none", ZynqUpgradeFault::None},
        {"refuse-auth", ZynqUpgradeFault::RefuseAuth},
        {"mismatch", ZynqUpgradeFault::Mismatch},
        {"refuse", ZynqUpgradeFault::Refuse},
        {"fail", ZynqUpgradeFault::Fail},
        {"corrupt", ZynqUpgradeFault::Corrupt},
        {"silence", ZynqUpgradeFault::Silence},
        {"close-mid-transfer", ZynqUpgradeFault::CloseMidTransfer},
        {"garbage", ZynqUpgradeFault::Garbage},
        {"noise", ZynqUpgradeFault::Noise},
        {"finish-zero", ZynqUpgradeFault::FinishZero},
        {"stall", ZynqUpgradeFault::Stall},
        {"split", ZynqUpgradeFault::Split},
        {"out-of-step", ZynqUpgradeFault::OutOfStep},
    };
    for (const auto& entry : kNames) {
        if (name == entry.first) {
            if (fault != nullptr) *fault = entry.second;
            return true;
        }
    }
    return false;
}

// Lists the same names as kNames, in the same order; the command-line help shows this text.
const char* ZynqUpgradeFaultNames() {
    return "none, refuse-auth, mismatch, refuse, fail, corrupt, silence, close-mid-transfer, "
           "garbage, noise, finish-zero, stall, split, out-of-step";
}

// The base class gets no fault: every upgrade fault is kept in options_ and applied by this class.
ZynqUpgradeDevice::ZynqUpgradeDevice(Options options)
    : DeviceServer(DeviceFault::None), options_(std::move(options)) {}

// Stops serving from this class's destructor, while peers_ and the recorded fields still exist.
ZynqUpgradeDevice::~ZynqUpgradeDevice() { Stop(); }

std::vector<std::vector<uint8_t>> ZynqUpgradeDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

ZynqUpgradeDevice::Request ZynqUpgradeDevice::request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}

std::string ZynqUpgradeDevice::firmware() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

bool ZynqUpgradeDevice::verified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verified_;
}

size_t ZynqUpgradeDevice::extra() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extra_;
}

int ZynqUpgradeDevice::authentications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return authentications_;
}

int ZynqUpgradeDevice::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

bool ZynqUpgradeDevice::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return requests_.size() >= count; }, timeout);
}

// Lets a test wait until at least `bytes` firmware bytes were mirrored into firmware_.
bool ZynqUpgradeDevice::WaitForFirmware(size_t bytes, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return firmware_.size() >= bytes; }, timeout);
}

void ZynqUpgradeDevice::OnOpen(uint64_t id) {
    // Forget the connections the hosts closed.
    for (auto it = peers_.begin(); it != peers_.end();) {
        it = IsOpen(it->first) ? std::next(it) : peers_.erase(it);
    }
    // A fresh Peer replaces any state left under the same id.
    peers_[id] = Peer();
}

// Only three frames exist: 27 01 (3 bytes), 27 03 (35) and 30 01 (1047). An unknown command is
// rejected after two bytes, an unknown sub-command after three.
long ZynqUpgradeDevice::frameLength(const std::string& input) {
    if (input.empty()) return 0;
    if (static_cast<uint8_t>(input[0]) != kHead) return -1;
    if (input.size() < 2) return 0;
    const auto command = static_cast<uint8_t>(input[1]);
    if (command != 0x27 && command != 0x30) return -1;
    if (input.size() < 3) return 0;
    const auto sub = static_cast<uint8_t>(input[2]);
    if (command == 0x27 && sub == 0x01) return 3;
    if (command == 0x27 && sub == 0x03) return 35;
    if (command == 0x30 && sub == 0x01) return static_cast<long>(kRequestSize);
    return -1;
}

void ZynqUpgradeDevice::OnData(uint64_t id, std::string& input) {
    // Each pass takes bytes off the input; a hang-up ends the connection and its input with it.
    while (!input.empty() && IsOpen(id)) {
        // Looked up again on every pass, since handle and takeFirmware may change the peer between
        // passes.
        Peer& peer = peers_[id];
        if (peer.closing) {
            input.clear();
            return;
        }
        if (peer.receiving) {
            // Firmware is raw, not framed. takeFirmware takes at least one byte, since receiving
            // is set only for a nonzero size.
            takeFirmware(id, input);
            continue;
        }
        // expected stays set after the firmware is complete, so every later byte on this
        // connection is counted as extra and no frame is parsed again.
        if (peer.expected > 0) {
            // The firmware is complete; the device is busy writing it.
            Record([&] { extra_ += input.size(); });
            input.clear();
            return;
        }
        const long length = frameLength(input);
        // An incomplete frame stays in input until more arrives.
        if (length == 0 || static_cast<size_t>(length) > input.size()) return;
        // Bytes that are no frame are recorded whole as one entry and dropped.
        if (length < 0) {
            Record([&] { requests_.emplace_back(input.begin(), input.end()); });
            input.clear();
            return;
        }
        const std::string frame = input.substr(0, static_cast<size_t>(length));
        input.erase(0, static_cast<size_t>(length));
        handle(id, frame);
    }
}

void ZynqUpgradeDevice::handle(uint64_t id, const std::string& frame) {
    // Every frame is recorded before any fault applies.
    Record([&] { requests_.emplace_back(frame.begin(), frame.end()); });
    const ZynqUpgradeFault fault = options_.fault;
    // Under Silence, frames are still recorded, but nothing is ever sent.
    if (fault == ZynqUpgradeFault::Silence) return;
    if (fault == ZynqUpgradeFault::Garbage) {
        // Ends inside what could be a frame.
        send(id, kJunk + bytesOf({kHead, 0x30, 0x10}));
        hangUp(id);
        return;
    }
    Peer& peer = peers_[id];
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(frame[i]); };
    const uint8_t command = byte(1);
    const uint8_t sub = byte(2);

    if (command == 0x27 && sub == 0x01) {
        peer.challenge.clear();
        // Always 8 bytes, from a generator shared by all connections; a new 27 01 replaces the
        // peer's earlier challenge.
        for (int i = 0; i < 8; ++i) {
            challenge_seed_ = challenge_seed_ * 1103515245u + 12345u;
            peer.challenge += static_cast<char>(challenge_seed_ >> 16);
        }
        send(id, bytesOf({kHead, 0x27, 0x02}) + peer.challenge);
        return;
    }
    if (command == 0x27 && sub == 0x03) {
        // Without a challenge on this connection, the reply is refused.
        const bool right =
            !peer.challenge.empty() &&
            frame.substr(3) == ZynqSettingsDevice::ExpectedAnswer(options_.key, peer.challenge);
        const bool accepted = right && fault != ZynqUpgradeFault::RefuseAuth;
        Record([&] { ++(accepted ? authentications_ : refusals_); });
        send(id, bytesOf({kHead, 0x27, 0x04, static_cast<uint8_t>(accepted ? 1 : 0)}));
        return;
    }

    // The upgrade request: size, digest, the firmware's first kilobyte.
    Request request;
    // Big-endian: bytes 00 01 00 00 give a size of 65536.
    for (size_t i = 3; i < 7; ++i) request.size = request.size << 8 | byte(i);
    request.digest.assign(frame.begin() + 7, frame.begin() + 23);
    request.head.assign(frame.begin() + 23, frame.end());
    // Recorded before any answer is chosen, so request() shows a refused request too.
    Record([&] { request_ = request; });
    // Under OutOfStep, a completion at 100 % stands in place of the 30 01 answer.
    if (fault == ZynqUpgradeFault::OutOfStep) {
        send(id, bytesOf({kHead, 0x30, 0x10, 0x01, 100}));
        hangUp(id);
        return;
    }
    // 01 accepts, 02 says mismatch, 03 refuses; Refuse or a zero size gives 03 even under
    // Mismatch, since that check comes last.
    uint8_t answer = 0x01;
    if (fault == ZynqUpgradeFault::Mismatch) answer = 0x02;
    if (fault == ZynqUpgradeFault::Refuse || request.size == 0) answer = 0x03;
    // Only an accepted request starts a transfer and clears firmware_ and verified_ from the
    // previous one.
    if (answer == 0x01) {
        peer.receiving = true;
        peer.expected = request.size;
        peer.received.clear();
        Record([&] {
            firmware_.clear();
            verified_ = false;
        });
    }
    send(id, bytesOf({kHead, 0x30, 0x01, answer}));
}

void ZynqUpgradeDevice::takeFirmware(uint64_t id, std::string& input) {
    Peer& peer = peers_[id];
    // True only for the first chunk, which triggers the CloseMidTransfer and Stall faults.
    const bool first = peer.received.empty();
    // Takes no more than what is still due: with 1000 expected, 900 received and 250 arriving, 100
    // are taken and 150 stay in input for OnData, which counts them as extra.
    const size_t take = std::min<size_t>(input.size(), peer.expected - peer.received.size());
    peer.received.append(input, 0, take);
    input.erase(0, take);
    // Mirrors just the bytes taken into firmware_, so WaitForFirmware sees the transfer grow.
    Record([&] { firmware_.append(peer.received, peer.received.size() - take, take); });
    // The first chunk stays in firmware_; the rest of the input is dropped and the connection hung
    // up.
    if (first && options_.fault == ZynqUpgradeFault::CloseMidTransfer) {
        peer.receiving = false;
        input.clear();
        hangUp(id);
        return;
    }
    if (first && options_.fault == ZynqUpgradeFault::Stall) {
        // Reports 5 % as the first chunk is taken; finishFirmware later sends nothing under Stall.
        send(id, bytesOf({kHead, 0x30, 0x10, 0x00, 5}));
    }
    if (peer.received.size() == peer.expected) {
        peer.receiving = false;
        finishFirmware(id);
    }
}

void ZynqUpgradeDevice::finishFirmware(uint64_t id) {
    Peer& peer = peers_[id];
    // Clearing the moved-from string leaves received empty for the next transfer.
    std::string firmware = std::move(peer.received);
    peer.received.clear();
    // Saved before the Corrupt fault, so the file holds the bytes that arrived.
    if (!options_.save_path.empty()) {
        std::ofstream(options_.save_path, std::ios::binary | std::ios::trunc) << firmware;
    }
    // The size is at least 1, since a zero size is refused, so the middle byte exists.
    if (options_.fault == ZynqUpgradeFault::Corrupt) firmware[firmware.size() / 2] ^= 0x5A;
    // Copies the request under mutex_; handle stored it when the transfer started.
    const Request request = this->request();
    bool good = md5Of(firmware) == std::string(request.digest.begin(), request.digest.end());
    // A firmware shorter than 1024 bytes is compared against zeros past its end: with 600 bytes,
    // head bytes 600 to 1023 must be zero.
    for (size_t i = 0; i < kHeadSize && good; ++i) {
        const uint8_t want = i < firmware.size() ? static_cast<uint8_t>(firmware[i]) : 0;
        good = request.head[i] == want;
    }
    Record([&] { verified_ = good; });
    // verified_ is still set under Stall, but no report follows.
    if (options_.fault == ZynqUpgradeFault::Stall) return;
    if (!good) {
        // Nothing is written from a firmware that does not match its request.
        send(id, bytesOf({kHead, 0x30, 0x10, 0x02}));
        return;
    }
    // The progress reports begin only once the firmware is checked and good.
    report(id, 0);
}

// Sends options_.progress one entry per step: the default 20, 40, 60, 80 at 10 ms go out over
// about 30 ms, and the ending follows one step after the last.
void ZynqUpgradeDevice::report(uint64_t id, size_t index) {
    // Ends the chain when the connection has closed meanwhile.
    if (!IsOpen(id)) return;
    if (index < options_.progress.size()) {
        send(id, bytesOf({kHead, 0x30, 0x10, 0x00, options_.progress[index]}));
        After(options_.step, [this, id, index] { report(id, index + 1); });
        return;
    }
    // Fail ends with 10 02, FinishZero with completion at 0 % and a hang-up, and every other fault
    // with completion at 100 %, followed by a hang-up only when reboot is set.
    switch (options_.fault) {
        case ZynqUpgradeFault::Fail:
            send(id, bytesOf({kHead, 0x30, 0x10, 0x02}));
            break;
        case ZynqUpgradeFault::FinishZero:
            send(id, bytesOf({kHead, 0x30, 0x10, 0x01, 0}));
            hangUp(id);
            break;
        default:
            send(id, bytesOf({kHead, 0x30, 0x10, 0x01, 100}));
            if (options_.reboot) hangUp(id);
            break;
    }
}

void ZynqUpgradeDevice::send(uint64_t id, const std::string& bytes) {
    // Under Noise, the junk goes ahead of every answer, the split pieces included.
    const std::string out = options_.fault == ZynqUpgradeFault::Noise ? kJunk + bytes : bytes;
    // Frames under 2 bytes cannot be split, so they go out whole even under Split.
    if (options_.fault != ZynqUpgradeFault::Split || out.size() < 2) {
        Send(id, out);
        return;
    }
    Peer& peer = peers_[id];
    if (!peer.held.empty()) {
        // Keeps the order: this goes out with the piece already waiting.
        peer.held += out;
        return;
    }
    // A 4-byte answer goes out as 2 bytes now and 2 after kSplitDelay.
    const size_t half = out.size() / 2;
    Send(id, out.substr(0, half));
    peer.held = out.substr(half);
    After(kSplitDelay, [this, id] {
        // Sends nothing if the connection closed before the delay ran out.
        if (!IsOpen(id)) return;
        Peer& later = peers_[id];
        Send(id, later.held);
        later.held.clear();
    });
}

void ZynqUpgradeDevice::hangUp(uint64_t id) {
    // From now on OnData drops this connection's input.
    peers_[id].closing = true;
    // kHangUpDelay (60 ms) outlasts kSplitDelay (20 ms), so a held second piece leaves before the
    // close.
    After(kHangUpDelay, [this, id] {
        if (!IsOpen(id)) return;
        Close(id);
        peers_.erase(id);
    });
}

}  // namespace kestrine::devsim
