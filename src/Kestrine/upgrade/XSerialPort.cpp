/*
 * Implements XSerialPort on a platform SerialLine. The open line, its last applied termios
 * settings and at most one pending write live in a heap Impl that exists only while the port is
 * open. Write copies up to kMaxWrite bytes into write_buf, and whatever the device does not take
 * stays at the front of write_buf as the pending write. Read, the next Write, WriteAll and Close
 * each push that pending write on before doing anything new, so bytes leave in the order they were
 * given.
 */
#include "Kestrine/upgrade/XSerialPort.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "Kestrine/platform/MonotonicClock.h"
#include "Kestrine/platform/SerialLine.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::platform::SerialLine;

namespace {

// WriteAll gives up on a device that takes nothing for this long.
constexpr int kStalledWriteMs = 10000;

}  // namespace

struct XSerialPort::Impl {
    SerialLine line;
    termios settings{};
    bool write_pending = false;
    std::vector<uint8_t> write_buf;
    // Counts the pending bytes at the front of write_buf; the buffer itself is kept and reused
    // across writes.
    size_t write_len = 0;
};

XSerialPort::XSerialPort() = default;

XSerialPort::~XSerialPort() { Close(); }

bool XSerialPort::IsOpen() const { return impl_ != nullptr; }

bool XSerialPort::Open(const char* name) {
    Close();
    // Allocated with nothrow so that a failed allocation returns false instead of throwing.
    auto* impl = new (std::nothrow) Impl;
    if (impl == nullptr) return false;
    if (!impl->line.Open(name)) {
        XLOG(XLOG_INFO, "open serial failed.");
        delete impl;
        return false;
    }
    termios current{};
    bool ready = impl->line.Flush() && impl->line.GetLine(&current);
    if (ready) {
        impl->settings = kestrine::platform::DefaultSerialTermios(current);
        ready = impl->line.SetLine(impl->settings);
    }
    if (!ready) {
        XLOG(XLOG_INFO, "serial setting default param failed.");
        delete impl;
        return false;
    }
    // A pseudo-terminal has no modem lines; a real adapter does, and they stay low.
    impl->line.LowerModemLines();
    // impl_ is set only after every setup step succeeds, so IsOpen stays false after any failed
    // Open.
    impl_ = impl;
    return true;
}

void XSerialPort::Close() {
    if (impl_ == nullptr) return;
    // One last try for a pending write; what the device still does not take is dropped.
    if (impl_->write_pending) CompletePendingWrite();
    delete impl_;
    impl_ = nullptr;
}

bool XSerialPort::SetParams(const SerialParams& params) {
    if (impl_ == nullptr) return false;
    // Starts from the stored settings, so a code that leaves a setting unchanged keeps its current
    // value; the stored copy changes only after the device accepts the new settings.
    termios next = impl_->settings;
    const kestrine::platform::SerialLineCodes codes{params.baud_rate, params.parity,
                                                    params.data_bits, params.stop_bits};
    if (!kestrine::platform::ApplySerialLineCodes(codes, &next)) return false;
    if (!impl_->line.SetLine(next)) return false;
    impl_->settings = next;
    return true;
}

int XSerialPort::Read(void* buf, size_t len) {
    if (impl_ == nullptr || buf == nullptr) return -1;
    // The device takes a pending write in the background on other systems; here it goes on
    // whenever the port is used.
    if (impl_->write_pending) CompletePendingWrite();
    // Clamped to INT_MAX so that the count always fits the int return.
    const long n = impl_->line.Read(buf, std::min(len, static_cast<size_t>(INT_MAX)));
    return n < 0 ? -1 : static_cast<int>(n);
}

int XSerialPort::Write(const void* data, size_t len) {
    if (impl_ == nullptr || data == nullptr || len == 0) return -1;
    if (impl_->write_pending && !CompletePendingWrite()) return -1;
    const size_t count = std::min(len, kMaxWrite);
    if (impl_->write_buf.size() < count) {
        // Grown in whole kilobytes, never beyond what one write takes.
        impl_->write_buf.resize(std::min((count + 1023) / 1024 * 1024, kMaxWrite));
    }
    std::memcpy(impl_->write_buf.data(), data, count);
    const long n = impl_->line.Write(impl_->write_buf.data(), count);
    if (n < 0) return -1;
    // For example, with a count of 100 and 60 sent, the last 40 bytes move to the front and become
    // the pending write.
    if (static_cast<size_t>(n) < count) {
        std::memmove(impl_->write_buf.data(), impl_->write_buf.data() + n, count - n);
        impl_->write_len = count - n;
        impl_->write_pending = true;
    }
    // The full count is returned even when part is pending, because all of it has already been
    // copied out of the caller's data.
    return static_cast<int>(count);
}

bool XSerialPort::CompletePendingWrite() {
    if (impl_ == nullptr || !impl_->write_pending) return true;
    const long n = impl_->line.Write(impl_->write_buf.data(), impl_->write_len);
    if (n < 0) {
        // A device failure drops the pending bytes, so the next call starts clean.
        impl_->write_pending = false;
        impl_->write_len = 0;
        return false;
    }
    const size_t sent = static_cast<size_t>(n);
    if (sent < impl_->write_len) {
        std::memmove(impl_->write_buf.data(), impl_->write_buf.data() + sent,
                     impl_->write_len - sent);
        impl_->write_len -= sent;
        return false;
    }
    impl_->write_pending = false;
    impl_->write_len = 0;
    return true;
}

int XSerialPort::WriteAll(const void* data, size_t len) {
    if (impl_ == nullptr || data == nullptr) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int64_t last_progress = kestrine::platform::MonotonicClock::NowMs();
    // The pending write goes first, so that the bytes leave in the order they were given.
    while (impl_->write_pending || done < len) {
        long n = 0;
        if (impl_->write_pending) {
            const size_t before = impl_->write_len;
            // Finishing the pending write counts as progress; a false result with nothing left
            // pending means the device failed; otherwise n is the number of bytes sent this round,
            // which may be 0.
            if (CompletePendingWrite()) {
                n = 1;
            } else if (!impl_->write_pending) {
                return -1;
            } else {
                n = static_cast<long>(before - impl_->write_len);
            }
        } else {
            n = impl_->line.Write(bytes + done, std::min(len - done, static_cast<size_t>(INT_MAX)));
            if (n < 0) return -1;
            done += static_cast<size_t>(n);
        }
        const int64_t now = kestrine::platform::MonotonicClock::NowMs();
        if (n > 0) {
            last_progress = now;
            continue;
        }
        // The remainder of the 10 s window since the last progress; for example, progress 4000 ms
        // ago leaves a 6000 ms wait.
        const int64_t left = kStalledWriteMs - (now - last_progress);
        if (left <= 0 || impl_->line.WaitWritable(static_cast<int>(left)) < 0) return -1;
    }
    // done can exceed INT_MAX for a very large len, so it is clamped to fit the int return.
    return static_cast<int>(std::min(done, static_cast<size_t>(INT_MAX)));
}
