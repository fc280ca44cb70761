/*
 * Plays a serial microcontroller on one loop thread: run polls the device-side descriptor and a
 * wake pipe, reads what arrives, and take checks the line speed the port set before passing the
 * bytes to takeApplication or takeBootloader according to the current mode. Both parsers consume
 * input_ from its front, waiting while the buffered bytes could still become a whole request and
 * dropping one byte as garbled otherwise. Bootloader frames reach handleFrame, which updates
 * record_ under mutex_, then answer through answerFrame, think, deliver and send, where the fault
 * options alter or withhold the bytes. Start or StartOn launches the thread; Stop wakes it through
 * the pipe, joins it and closes the descriptors. Readers copy record() or block in WaitFor, which
 * re-checks its predicate whenever changed_ is notified.
 */
#include "SerialMcu.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrine::devsim {

namespace {

// takeApplication waits while the buffer holds a proper prefix of this request and acts only once
// all 8 bytes are there.
constexpr uint8_t kIdentityRequest[8] = {0xFF, 0x3C, 0x5B, 0x05, 0x01, 0xFF, 0x3E, 0x5D};
constexpr uint8_t kIapCommand[6] = {0x81, 0x01, 0x07, 0x99, 0x01, 0xFF};
// Head and tail bracket every bootloader frame in both directions; takeBootloader discards bytes
// until the head matches.
constexpr uint8_t kHead[3] = {0xFF, 0xAE, 0xEA};
constexpr uint8_t kTail[3] = {0xFF, 0xBD, 0xDB};
// A packet payload is 2 command bytes, a 4-byte index, a 2-byte checksum and this much data: 520
// bytes.
constexpr size_t kPacketData = 512;
// Junk the noisy device sends ahead of an answer; none of it can start a frame.
constexpr uint8_t kNoise[4] = {0x13, 0x37, 0x00, 0xAE};
// An answer that cannot be delivered within this is dropped, as a UART overruns.
constexpr int kSendLimitMs = 500;

// Big-endian: the bytes 00 00 01 02 give 258.
uint32_t wordAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Most significant byte first, the inverse of wordAt.
void putWord(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// Whether `bytes` could be the start of (or all of) `pattern`.
bool beginsLike(const std::vector<uint8_t>& bytes, const uint8_t* pattern, size_t size) {
    // Only the bytes present are compared, so an empty buffer or a partial prefix matches and the
    // caller waits for more.
    const size_t n = std::min(bytes.size(), size);
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), pattern);
}

// The payload length a bootloader request announces by its command; 0 for none it knows.
size_t requestLength(uint8_t first, uint8_t second) {
    // The length counts the two command bytes: 99 02 carries nothing else, 99 03 a 4-byte packet
    // count, 99 04 an index, a checksum and the data.
    if (first != 0x99) return 0;
    switch (second) {
        case 0x02:
            return 2;
        case 0x03:
            return 6;
        case 0x04:
            return 8 + kPacketData;
        default:
            return 0;
    }
}

// A speed missing from the table gives 0, which take treats as a mismatch whenever a baud is
// expected.
uint32_t bitsPerSecond(speed_t speed) {
    static const std::pair<speed_t, uint32_t> kRates[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& [constant, rate] : kRates) {
        if (constant == speed) return rate;
    }
    return 0;
}

}  // namespace

// fault may be null to test a name only; an unknown name returns false and leaves *fault
// untouched.
bool ParseSerialMcuFault(const std::string& name, SerialMcuFault* fault) {
    static const std::pair<const char*, SerialMcuFault> kNames[] = {
        {"none", SerialMcuFault::None},
        {"silence", SerialMcuFault::Silence},
        {"wrong-magic", SerialMcuFault::WrongMagic},
        {"nak", SerialMcuFault::Nak},
        {"refuse-info", SerialMcuFault::RefuseInfo},
        {"noise", SerialMcuFault::Noise},
        {"split", SerialMcuFault::Split},
        {"hang-up", SerialMcuFault::HangUp},
        {"flood", SerialMcuFault::Flood},
    };
    for (const auto& entry : kNames) {
        if (name == entry.first) {
            if (fault != nullptr) *fault = entry.second;
            return true;
        }
    }
    return false;
}

const char* SerialMcuFaultNames() {
    return "none, silence, wrong-magic, nak, refuse-info, noise, split, hang-up, flood";
}

// False until a 99 03 announces at least one packet; filled holds at most 65536 entries, so an
// announcement above that never completes.
bool SerialMcu::Record::complete() const {
    return announced > 0 && filled.size() == announced &&
           std::all_of(filled.begin(), filled.end(), [](bool f) { return f; });
}

SerialMcu::SerialMcu(Options options) : options_(std::move(options)) {}

SerialMcu::~SerialMcu() { Stop(); }

bool SerialMcu::Start(std::string* error) {
    int device = -1;
    int port = -1;
    char name[256] = {};
    // device, the master side, is served here; port is the slave side whose name path() returns.
    if (openpty(&device, &port, name, nullptr, nullptr) != 0) {
        if (error != nullptr) *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    fcntl(device, F_SETFD, FD_CLOEXEC);
    fcntl(port, F_SETFD, FD_CLOEXEC);
    // The line a serial adapter has before anyone sets it: raw bytes at the kernel's 38400.
    termios line{};
    // The slave starts raw at B38400, so the port under test begins from a known line; lineSpeed
    // later reads whatever speed it sets.
    tcgetattr(port, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, B38400);
    tcsetattr(port, TCSANOW, &line);
    fd_ = device;
    held_fd_ = port;
    own_fd_ = true;
    path_ = name;
    return startThread(error);
}

bool SerialMcu::StartOn(int fd, std::string* error) {
    fd_ = fd;
    own_fd_ = false;
    return startThread(error);
}

bool SerialMcu::startThread(std::string* error) {
    // Non-blocking, so neither read in run nor write in send can stall the loop; send retries on
    // EAGAIN.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // wake_ lets Stop interrupt poll; when it fails no thread starts, and Stop still closes what
    // Start opened.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error != nullptr) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void SerialMcu::Stop() {
    if (thread_.joinable()) {
        const char byte = 's';
        // The byte makes run's poll report the pipe and end the loop; join follows so that nothing
        // uses fd_ once it is closed below.
        if (write(wake_[1], &byte, 1) < 0) {
            // The pipe is ours and empty; a failed wake-up would only leave the loop's poll.
        }
        thread_.join();
    }
    // Each descriptor is reset to -1 after closing, so a later Stop or the destructor closes
    // nothing twice.
    for (int* fd : {&wake_[0], &wake_[1], &held_fd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // A descriptor given to StartOn stays the caller's and is left open.
    if (own_fd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
}

SerialMcu::Record SerialMcu::record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

bool SerialMcu::WaitFor(const std::function<bool(const Record&)>& done,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked first, so this returns true at once if the record already satisfies
    // done, and false only when the time-out ends with done still false.
    return changed_.wait_for(lock, timeout, [&] { return done(record_); });
}

uint32_t SerialMcu::lineSpeed() const {
    termios line{};
    // 0 when tcgetattr fails, which counts as no known speed.
    if (tcgetattr(fd_, &line) != 0) return 0;
    return bitsPerSecond(cfgetospeed(&line));
}

// A line carrying pace bytes per second: each transfer starts at the later of now and the end of
// the previous one; at 11520, 16 bytes take 16e9/11520 = 1388888 ns.
void SerialMcu::pace(size_t count, std::chrono::steady_clock::time_point* free_at) {
    if (options_.pace == 0) return;
    const auto start = std::max(std::chrono::steady_clock::now(), *free_at);
    *free_at = start + std::chrono::nanoseconds(count * 1000000000ull / options_.pace);
    std::this_thread::sleep_until(*free_at);
}

void SerialMcu::run() {
    // Paced, the line is read a few bytes at a time, as a UART delivers them.
    std::vector<uint8_t> buf(options_.pace > 0 ? 16 : 4096);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Each wait lasts at most 100 ms; EINTR goes round again, any other poll error ends the
        // thread.
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        // A wake-up stops the loop even with input pending.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) {
            // Nobody holds the port's end (a umockdev tty between opens): wait for one.
            if (fds[0].revents != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const ssize_t n = read(fd_, buf.data(), buf.size());
        // A failed or empty read takes nothing and the loop polls again.
        if (n <= 0) continue;
        // Sampled at each read, so bytes are judged by the speed the port has when they are read.
        speed_ = lineSpeed();
        pace(static_cast<size_t>(n), &in_free_);
        take(buf.data(), static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        // Once hung up the loop ends, so the device reads and answers nothing more.
        if (record_.hung_up) break;
    }
}

void SerialMcu::take(const uint8_t* data, size_t size) {
    bool bootloader = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bootloader = record_.in_bootloader;
        // Judged per read before buffering: 8 bytes read at 9600 while app_baud is 115200 add 8 to
        // garbled and are never parsed.
        const uint32_t expected = bootloader ? options_.iap_baud : options_.app_baud;
        if (expected != 0 && speed_ != expected) {
            // Sent at another speed: garbage on this side.
            record_.garbled += size;
            changed_.notify_all();
            return;
        }
    }
    input_.insert(input_.end(), data, data + size);
    // The mode is sampled once per read; a switch inside takeApplication clears input_, so no byte
    // of the same read reaches the bootloader parser.
    if (bootloader) {
        takeBootloader();
    } else {
        takeApplication();
    }
}

void SerialMcu::takeApplication() {
    while (!input_.empty()) {
        if (beginsLike(input_, kIdentityRequest, sizeof(kIdentityRequest))) {
            if (input_.size() < sizeof(kIdentityRequest)) return;
            input_.erase(input_.begin(), input_.begin() + sizeof(kIdentityRequest));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++record_.identity_requests;
                changed_.notify_all();
            }
            // Under Silence the request is still counted and consumed; only the answer is
            // withheld.
            if (options_.fault == SerialMcuFault::Silence) continue;
            // Five fixed bytes, then serial and version big-endian, then name and model each cut
            // or zero-padded to 16 bytes: 5 + 4 + 4 + 16 + 16 = 45 bytes.
            std::vector<uint8_t> answer = {0xFF, 0x3C, 0x5B, 0x05, 0x01};
            if (options_.fault == SerialMcuFault::WrongMagic) answer[0] = 0xFE;
            putWord(&answer, options_.serial);
            putWord(&answer, options_.version);
            for (const std::string* text : {&options_.name, &options_.model}) {
                std::vector<uint8_t> field(16, 0);
                std::copy_n(text->begin(), std::min<size_t>(text->size(), 16), field.begin());
                answer.insert(answer.end(), field.begin(), field.end());
            }
            think();
            deliver(answer);
            continue;
        }
        if (beginsLike(input_, kIapCommand, sizeof(kIapCommand))) {
            if (input_.size() < sizeof(kIapCommand)) return;
            input_.erase(input_.begin(), input_.begin() + sizeof(kIapCommand));
            // The bootloader starts afresh, at its own speed: what came behind is lost.
            std::lock_guard<std::mutex> lock(mutex_);
            ++record_.iap_switches;
            record_.in_bootloader = true;
            record_.garbled += input_.size();
            input_.clear();
            changed_.notify_all();
            return;
        }
        // A byte that can begin neither request is dropped and counted, and matching resumes at
        // the next byte.
        input_.erase(input_.begin());
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.garbled;
    }
}

void SerialMcu::takeBootloader() {
    // Drops one byte, so the search for kHead resumes one byte further on.
    const auto drop = [this] {
        input_.erase(input_.begin());
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.garbled;
    };
    while (!input_.empty()) {
        if (!beginsLike(input_, kHead, sizeof(kHead))) {
            drop();
            continue;
        }
        // The two command bytes after the head must be present before the frame's length is known.
        if (input_.size() < sizeof(kHead) + 2) return;
        // A first byte other than 99, or an unknown command, makes the head's first byte garbage.
        const size_t length = requestLength(input_[3], input_[4]);
        if (length == 0) {
            drop();
            continue;
        }
        // A 99 03 frame is 3 + 6 + 3 = 12 bytes; a packet frame is 3 + 520 + 3 = 526.
        const size_t frame = sizeof(kHead) + length + sizeof(kTail);
        if (input_.size() < frame) return;
        // A wrong tail drops only one byte, so a real frame starting inside the rejected one is
        // still found.
        if (!std::equal(kTail, kTail + sizeof(kTail), input_.begin() + sizeof(kHead) + length)) {
            drop();
            continue;
        }
        const std::vector<uint8_t> payload(input_.begin() + sizeof(kHead),
                                           input_.begin() + sizeof(kHead) + length);
        input_.erase(input_.begin(), input_.begin() + frame);
        handleFrame(payload);
        std::lock_guard<std::mutex> lock(mutex_);
        // Parsing stops once hung up, leaving the rest of input_ unread.
        if (record_.hung_up) return;
    }
}

void SerialMcu::handleFrame(const std::vector<uint8_t>& payload) {
    // requestLength accepted this command, so the payload is long enough for every read below.
    const uint8_t command = payload[1];
    std::vector<uint8_t> answer = {0x99, command};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first 8 bytes are kept, so a packet's record ends at its checksum.
        record_.frames.emplace_back(payload.begin(),
                                    payload.begin() + std::min<size_t>(payload.size(), 8));
        if (command == 0x02) {
            ++record_.confirms;
        } else if (command == 0x03) {
            ++record_.infos;
            record_.announced = wordAt(payload.data() + 2);
            // A count no firmware has is not believed (it would be the image's size).
            const uint32_t packets = std::min<uint32_t>(record_.announced, 1u << 16);
            // Reset at each 99 03: a second announcement discards the packets gathered so far.
            record_.image.assign(static_cast<size_t>(packets) * kPacketData, 0);
            record_.filled.assign(packets, false);
            if (options_.fault == SerialMcuFault::RefuseInfo) answer[1] = 0xA1;
        } else {
            const uint32_t index = wordAt(payload.data() + 2);
            // The checksum is the low 16 bits of the data's byte sum, sent high byte first; 512
            // bytes of 0xFF sum to 130560, whose low 16 bits are 0xFE00.
            const uint16_t checksum = static_cast<uint16_t>(payload[6] << 8 | payload[7]);
            const uint8_t* data = payload.data() + 8;
            uint32_t sum = 0;
            for (size_t i = 0; i < kPacketData; ++i) sum += data[i];
            record_.packets.push_back(index);
            answer[1] = 0xA0;
            // HangUp comes before the index and checksum checks: the packet is listed in packets
            // but neither stored nor counted bad.
            if (options_.fault == SerialMcuFault::HangUp && index == options_.fault_packet) {
                record_.hung_up = true;
                changed_.notify_all();
            } else if (index == 0 || index > record_.filled.size() ||
                       static_cast<uint16_t>(sum) != checksum) {
                // Indexes count from 1, so index 0, an index past the announced packets or a
                // checksum mismatch is refused; before any 99 03 every packet is refused.
                ++record_.bad_packets;
                answer[1] = 0xA1;
            } else if (options_.fault == SerialMcuFault::Nak && index == options_.fault_packet) {
                // Nak refuses an otherwise good packet without storing it or counting it bad.
                answer[1] = 0xA1;
            } else {
                // Index 3 fills bytes 1024 to 1535; a repeat overwrites the same bytes, so it is
                // stored once.
                std::copy_n(data, kPacketData, record_.image.begin() + (index - 1) * kPacketData);
                record_.filled[index - 1] = true;
            }
        }
        changed_.notify_all();
        if (record_.hung_up) {
            // Called with mutex_ held; no answer follows.
            hangUp();
            return;
        }
    }
    // Sent outside the lock, so readers are not held up by the answer delay or pacing.
    answerFrame(answer);
}

void SerialMcu::answerFrame(const std::vector<uint8_t>& payload) {
    // The frame is already recorded; Silence skips only the answer and its count.
    if (options_.fault == SerialMcuFault::Silence) return;
    think();
    std::vector<uint8_t> frame;
    if (options_.fault == SerialMcuFault::Noise) frame.assign(kNoise, kNoise + sizeof(kNoise));
    frame.insert(frame.end(), kHead, kHead + sizeof(kHead));
    // Flood sends the head padded to 8192 bytes of 0x55, with no payload or tail, and goes
    // straight to send, so Split never applies to it.
    if (options_.fault == SerialMcuFault::Flood) {
        frame.resize(8192, 0x55);
        send(frame);
        return;
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), kTail, kTail + sizeof(kTail));
    deliver(frame);
}

void SerialMcu::deliver(const std::vector<uint8_t>& answer) {
    if (options_.fault == SerialMcuFault::Split) {
        // The first piece is the smaller half: a 45-byte answer goes as 22 then 23 bytes.
        const auto half = answer.begin() + static_cast<std::ptrdiff_t>(answer.size() / 2);
        send(std::vector<uint8_t>(answer.begin(), half));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        send(std::vector<uint8_t>(half, answer.end()));
        return;
    }
    send(answer);
}

void SerialMcu::think() {
    // Counted after the delay, just before the answer is written.
    if (options_.answer_delay.count() > 0) std::this_thread::sleep_for(options_.answer_delay);
    std::lock_guard<std::mutex> lock(mutex_);
    ++record_.answers;
    changed_.notify_all();
}

void SerialMcu::send(const std::vector<uint8_t>& bytes) {
    // The pacing sleep comes first; the 500 ms deadline starts only after it.
    pace(bytes.size(), &out_free_);
    size_t done = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendLimitMs);
    // A short write continues from done; whatever is left at the deadline is dropped without
    // error.
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // Any other write error abandons the rest at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd entry{fd_, POLLOUT, 0};
        // Waits up to 10 ms for room before writing again.
        poll(&entry, 1, 10);
    }
}

// Under StartOn nothing is closed; the device only falls silent because run ends on hung_up.
void SerialMcu::hangUp() {
    // Closing the device's end hangs the port's end up, as unplugging an adapter does.
    if (own_fd_) {
        // Closed on the loop thread, which then leaves run; Stop skips fd_ afterwards because it
        // is -1.
        close(fd_);
        fd_ = -1;
        if (held_fd_ >= 0) close(held_fd_);
        held_fd_ = -1;
    }
}

}  // namespace kestrine::devsim
