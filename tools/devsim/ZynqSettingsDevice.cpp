/*
 * Simulates the device end of a framed binary settings protocol. OnData cuts the byte stream into
 * requests by their command and sub-command bytes using requestLength, and handle records each
 * request, applies the configured fault and answers. Authentication gives each connection a
 * challenge drawn from a linear congruential generator and checks the reply against
 * ExpectedAnswer, the hex text of one AES-128-CBC block; with require_auth, later requests go
 * unanswered until a reply is accepted. Accepted settings and the counters sit in the
 * mutex_-guarded fields that the const accessors copy out, while the challenge and authentication
 * maps and both seeds are used only on the serving thread.
 */
#include "ZynqSettingsDevice.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace kestrine::devsim {

namespace {

// First byte of every request this device parses and of every answer it sends.
constexpr uint8_t kHead = 0x95;

// Builds the bytes from a brace list rather than a C string, so zero bytes such as the four
// padding zeros of an answer are kept.
std::string bytesOf(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

}  // namespace

// The DeviceFault goes to the base class and is read back through fault(); the rest of the options
// stay here.
ZynqSettingsDevice::ZynqSettingsDevice(const Options& options)
    : DeviceServer(options.fault), options_(options) {}

// Stops serving from this class's destructor, while the members that OnData and handle use still
// exist.
ZynqSettingsDevice::~ZynqSettingsDevice() { Stop(); }

// Returns a copy taken under mutex_, so a caller on another thread gets a consistent snapshot
// while requests keep arriving.
std::vector<std::vector<uint8_t>> ZynqSettingsDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

ZynqSettingsDevice::Settings ZynqSettingsDevice::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

int ZynqSettingsDevice::authentications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return authentications_;
}

int ZynqSettingsDevice::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

// The predicate takes no lock of its own; it reads requests_, which changes only through Record.
bool ZynqSettingsDevice::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return requests_.size() >= count; }, timeout);
}

// Any other key length, or a challenge longer than one block, gives the empty string, and no
// 32-byte reply can equal it, so every reply is then refused.
std::string ZynqSettingsDevice::ExpectedAnswer(const std::string& key,
                                               const std::string& challenge) {
    if (key.size() != 16 || challenge.size() > 16) return {};
    // Zero-pads the challenge to one block: an 8-byte challenge is encrypted with 8 zero bytes
    // after it.
    unsigned char block[16] = {};
    std::memcpy(block, challenge.data(), challenge.size());
    // Room for more than one block because EVP_EncryptUpdate may write up to the input length plus
    // one block less one byte; here exactly 16 are expected.
    unsigned char cipher[32] = {};
    int written = 0;
    // The same 16 key bytes serve as both the AES key and the CBC IV.
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // The deleter frees the context on every return path, the early failure included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    // With padding off, one full block in gives exactly one block out, so no final call is needed;
    // any failing step, or a count other than 16, gives the empty string.
    if (context == nullptr ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, k, k) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher, &written, block, 16) != 1 || written != 16) {
        return {};
    }
    // Upper-case hex with the high nibble first: byte 0x3A becomes "3A", so 16 cipher bytes give
    // the 32 characters that follow the 3-byte head of a 35-byte 27 03 request.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        hex += kDigits[cipher[i] >> 4];
        hex += kDigits[cipher[i] & 0x0F];
    }
    return hex;
}

// A new connection starts unauthenticated; handle's require_auth check reads this entry.
void ZynqSettingsDevice::OnOpen(uint64_t id) { authenticated_[id] = false; }

// Needs no connection state: the length follows only from the command, the sub-command and, for
// texts and the mode request, the bytes after them.
long ZynqSettingsDevice::requestLength(const std::string& input) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(input[i]); };
    if (input.empty()) return 0;
    if (byte(0) != kHead) return -1;
    // Command and sub-command take three bytes; until they are here, more input is awaited.
    if (input.size() < 3) return 0;
    const uint8_t command = byte(1);
    const uint8_t sub = byte(2);
    // A text ends at its zero: the serial number (at most 32 characters) and the model.
    const auto textEnd = [&](size_t longest, size_t least) -> long {
        // The search starts after the 3-byte head. With no zero yet, input already longer than the
        // head plus the longest text can never become a request.
        const size_t end = input.find('\0', 3);
        if (end == std::string::npos) return input.size() > 3 + longest ? -1 : 0;
        if (end - 3 > longest) return -1;
        // Includes the zero, but the request is at least `least` bytes: a model "AB" with its zero
        // at 5 gives max(6, 13) = 13, while serial "SN1" (least 0) gives 7.
        return static_cast<long>(std::max(end + 1, least));
    };
    // Authentication: 01 asks for a challenge (head only), 03 carries the 32 hex characters of the
    // reply.
    if (command == 0x27) {
        if (sub == 0x01) return 3;
        if (sub == 0x03) return 35;
        return -1;
    }
    if (command == 0x28) {
        // Fixed sizes are the 3-byte head plus the data handle copies out: 11 has a 6-byte MAC
        // (9), 12 the 21 network bytes (24), 13 a 32-byte name (35), 23 a 4-byte product id (7).
        switch (sub) {
            case 0x01:
            case 0x02:
            case 0x04:
                return 3;
            case 0x10:
                return textEnd(32, 0);
            case 0x11:
                return 9;
            case 0x12:
                return 24;
            case 0x13:
                return 35;
            case 0x14:
                return textEnd(180, 13);
            case 0x23:
                return 7;
            default:
                return -1;
        }
    }
    if (command == 0x59) {
        if (sub == 0x01 || sub == 0x02) return 4;
        // The mode request is 4 bytes unless its mode byte is 0x01, when 4 more follow; the fourth
        // byte must arrive before that is known.
        if (sub == 0x80) {
            if (input.size() < 4) return 0;
            return byte(3) == 0x01 ? 8 : 4;
        }
    }
    // Any other command, including a known command with an unknown sub-command, is no request.
    return -1;
}

void ZynqSettingsDevice::OnData(uint64_t id, std::string& input) {
    // Every pass takes at least one byte off the input.
    while (!input.empty()) {
        const long length = requestLength(input);
        // An incomplete request stays in input for the next call, which sees the bytes that
        // arrived since.
        if (length == 0 || static_cast<size_t>(length) > input.size()) return;
        // Bytes that are no request are recorded whole as one entry and dropped, so the stream
        // cannot resynchronise on a later head.
        if (length < 0) {
            Record([&] { requests_.push_back(std::vector<uint8_t>(input.begin(), input.end())); });
            input.clear();
            return;
        }
        // The request is copied out before it is erased, since handle may close the connection and
        // with it the input.
        const std::string request = input.substr(0, static_cast<size_t>(length));
        input.erase(0, static_cast<size_t>(length));
        // Once closed, the connection and its input are gone.
        if (!handle(id, request)) return;
    }
}

// Every answer has an 8-byte head: kHead, command, sub-command, status, four zeros, then any query
// data.
std::string ZynqSettingsDevice::answer(uint8_t command, uint8_t sub, uint8_t status,
                                       const std::string& data) const {
    return bytesOf({kHead, command, sub, status, 0, 0, 0, 0}) + data;
}

// Stops once the connection is gone or kFloodLimit bytes went out: 64 MiB in 16 KiB pieces is 4096
// pieces.
void ZynqSettingsDevice::flood(uint64_t id, uint8_t command, uint8_t sub, size_t sent) {
    if (!IsOpen(id) || sent >= kFloodLimit) return;
    std::string piece(kFloodPiece, '\0');
    for (char& c : piece) {
        // Each byte is bits 16 to 23 of the next generator state; noise_seed_ carries over between
        // pieces and connections.
        noise_seed_ = noise_seed_ * 1103515245u + 12345u;
        c = static_cast<char>(noise_seed_ >> 16);
    }
    // Full of heads of every command, but never the head of the request's own answer: the
    // last two bytes are zero, so no head spans two pieces.
    piece[kFloodPiece - 2] = piece[kFloodPiece - 1] = '\0';
    // Scans forward, so a byte changed at i + 2 is already in place when a later position is
    // checked.
    for (size_t i = 0; i + 2 < kFloodPiece; ++i) {
        if (static_cast<uint8_t>(piece[i]) == kHead &&
            static_cast<uint8_t>(piece[i + 1]) == command &&
            static_cast<uint8_t>(piece[i + 2]) == sub) {
            // Flipping bit 6 makes the third byte differ from sub, so this spot no longer starts
            // the answer's head.
            piece[i + 2] = static_cast<char>(sub ^ 0x40);
        }
    }
    Send(id, piece);
    // Pieces go out 1 ms apart through After, each carrying the running total that the bound is
    // checked against.
    After(std::chrono::milliseconds(1),
          [this, id, command, sub, sent] { flood(id, command, sub, sent + kFloodPiece); });
}

bool ZynqSettingsDevice::handle(uint64_t id, const std::string& request) {
    // Every request is recorded before any fault applies, so even silent or closing faults show
    // what arrived.
    Record([&] { requests_.push_back(std::vector<uint8_t>(request.begin(), request.end())); });
    if (fault() == DeviceFault::CloseEarly) {
        DeviceServer::Close(id);
        // False tells OnData that the connection and its input are gone, so it stops parsing.
        return false;
    }
    if (fault() == DeviceFault::Silence) return true;
    if (fault() == DeviceFault::Garbage) {
        Send(id, "\x13\x37garbage, not a frame");
        return true;
    }
    // requestLength never gives a request under 3 bytes, so command and sub-command are always
    // there.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(request[i]); };
    const uint8_t command = byte(1);
    const uint8_t sub = byte(2);
    // Under Flood, every request, authentication included, is answered only with noise.
    if (fault() == DeviceFault::Flood) {
        flood(id, command, sub, 0);
        return true;
    }

    if (command == 0x27 && sub == 0x01) {
        std::string challenge;
        // challenge_size bytes from the shared generator, so each challenge differs from the
        // previous one, on any connection.
        for (size_t i = 0; i < options_.challenge_size; ++i) {
            challenge_seed_ = challenge_seed_ * 1103515245u + 12345u;
            challenge += static_cast<char>(challenge_seed_ >> 16);
        }
        // A new 27 01 replaces the connection's earlier challenge; only the latest one is checked.
        challenges_[id] = challenge;
        // The challenge answer has neither a status byte nor the zero padding of answer().
        Send(id, bytesOf({kHead, 0x27, 0x02}) + challenge);
        return true;
    }
    if (command == 0x27 && sub == 0x03) {
        const auto found = challenges_.find(id);
        // A reply with no challenge issued on this connection is refused.
        const bool right = found != challenges_.end() &&
                           request.substr(3) == ExpectedAnswer(options_.key, found->second);
        const bool accepted = right && fault() != DeviceFault::RefuseAuth;
        // A refused reply also clears an earlier success on this connection.
        authenticated_[id] = accepted;
        Record([&] { ++(accepted ? authentications_ : refusals_); });
        Send(id, bytesOf({kHead, 0x27, 0x04, static_cast<uint8_t>(accepted ? 1 : 0)}));
        return true;
    }
    // Already recorded, but without authentication nothing is sent; operator[] treats an unknown
    // id as unauthenticated.
    if (options_.require_auth && !authenticated_[id]) return true;

    // Under WrongStatus, every later answer carries wrong_status, queries come back without data
    // and no setting is applied.
    const bool fail = fault() == DeviceFault::WrongStatus;
    const uint8_t status = fail ? options_.wrong_status : 1;
    if (command == 0x28 && (sub == 0x01 || sub == 0x02 || sub == 0x04)) {
        const std::string& data = sub == 0x01   ? options_.info
                                  : sub == 0x02 ? options_.state
                                                : options_.log;
        // The delay sleeps on the thread that runs handle, before the answer is built.
        if (options_.answer_delay.count() > 0) std::this_thread::sleep_for(options_.answer_delay);
        Send(id, answer(command, sub, status, fail ? std::string() : data));
        return true;
    }
    if (!fail) {
        // Settings change only through Record, like every mutex_-guarded field.
        Record([&] {
            const auto tail = [&](size_t from, size_t count) {
                return std::vector<uint8_t>(request.begin() + static_cast<long>(from),
                                            request.begin() + static_cast<long>(from + count));
            };
            // Reads up to the zero that requestLength found inside this request; the model of
            // sub-command 14 is read the same way.
            if (command == 0x28 && sub == 0x10) settings_.serial = request.c_str() + 3;
            if (command == 0x28 && sub == 0x11) settings_.mac = tail(3, 6);
            if (command == 0x28 && sub == 0x12) settings_.network = tail(3, 21);
            if (command == 0x28 && sub == 0x13) settings_.name = tail(3, 32);
            if (command == 0x28 && sub == 0x14) settings_.model = request.c_str() + 3;
            if (command == 0x28 && sub == 0x23) {
                // Big-endian: data bytes 12 34 56 78 give product_id 0x12345678.
                settings_.product_id = static_cast<uint32_t>(byte(3)) << 24 |
                                       static_cast<uint32_t>(byte(4)) << 16 |
                                       static_cast<uint32_t>(byte(5)) << 8 | byte(6);
            }
            if (command == 0x59 && sub == 0x01) ++settings_.reboots;
            if (command == 0x59 && sub == 0x02) ++settings_.saves;
            // Only the mode byte is kept, for the 8-byte form too.
            if (command == 0x59 && sub == 0x80) settings_.mode = byte(3);
        });
    }
    // Settings, reboot, save and mode requests get the bare 8-byte answer.
    Send(id, answer(command, sub, status));
    return true;
}

}  // namespace kestrine::devsim
