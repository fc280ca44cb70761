#include "Kestrine/platform/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrine::platform {

namespace {

struct SpeedEntry {
    uint32_t bits_per_second;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

speed_t SerialSpeed(uint32_t bits_per_second) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.bits_per_second == bits_per_second) return entry.speed;
    }
    return B0;
}

uint32_t SerialBitsPerSecond(speed_t speed) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.speed == speed) return entry.bits_per_second;
    }
    return 0;
}

termios DefaultSerialTermios(const termios& current) {
    termios line = current;
    cfmakeraw(&line);
    // cfmakeraw leaves these: no software flow control either way, no parity checking that
    // would turn a bad byte into a zero; the byte comes through as it arrived.
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    return line;
}

bool ApplySerialLineCodes(const SerialLineCodes& codes, termios* line) {
    termios next = *line;
    if (codes.baud_rate < 0) return false;
    const speed_t speed = SerialSpeed(static_cast<uint32_t>(codes.baud_rate));
    if (speed == B0) return false;
    cfsetispeed(&next, speed);
    cfsetospeed(&next, speed);

    tcflag_t parity = 0;
    bool set_parity = true;
    switch (codes.parity) {
        case 1:
            break;
        case 2:
            parity = PARENB;
            break;
        case 3:
            parity = PARENB | PARODD;
            break;
        case 4:
            parity = PARENB | CMSPAR | PARODD;
            break;
        case 5:
            parity = PARENB | CMSPAR;
            break;
        default:
            set_parity = false;
    }
    if (set_parity) {
        next.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        next.c_cflag |= parity;
    }

    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (codes.data_bits >= 1 && codes.data_bits <= 4) {
        next.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        next.c_cflag |= kSizes[codes.data_bits - 1];
    }

    const bool five_bits = (next.c_cflag & CSIZE) == CS5;
    switch (codes.stop_bits) {
        case 1:
            next.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
            break;
        case 2:
            if (!five_bits) return false;
            next.c_cflag |= CSTOPB;
            break;
        case 3:
            if (five_bits) return false;
            next.c_cflag |= CSTOPB;
            break;
        default:
            break;
    }
    *line = next;
    return true;
}

SerialLine::~SerialLine() { Close(); }

bool SerialLine::Open(const char* path) {
    Close();
    error_ = 0;
    if (path == nullptr) {
        error_ = EINVAL;
        return false;
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    termios line{};
    // isatty is not asked: tcgetattr is what the port needs, and it says the same.
    if (tcgetattr(fd, &line) != 0) {
        error_ = errno;
        close(fd);
        return false;
    }
    // A terminal that does not know TIOCEXCL (an emulated one) is still kept by the lock.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        error_ = errno;
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        ioctl(fd, TIOCNXCL);
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SerialLine::Close() {
    if (fd_ < 0) return;
    // The terminal outlives this descriptor when someone else holds it (the other side of a
    // pseudo-terminal); left exclusive, it would refuse our own next open.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    fd_ = -1;
}

bool SerialLine::Flush() { return fd_ >= 0 && tcflush(fd_, TCIOFLUSH) == 0; }

bool SerialLine::GetLine(termios* line) { return fd_ >= 0 && tcgetattr(fd_, line) == 0; }

bool SerialLine::SetLine(const termios& line) {
    return fd_ >= 0 && tcsetattr(fd_, TCSANOW, &line) == 0;
}

bool SerialLine::LowerModemLines() {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return fd_ >= 0 && ioctl(fd_, TIOCMBIC, &lines) == 0;
}

long SerialLine::Read(void* buf, size_t len) {
    if (fd_ < 0) return -1;
    // With reads returning at once (VMIN 0), an empty queue reads as 0 bytes, as a hung-up
    // terminal does: poll tells them apart. (FIONREAD would too, but emulated terminals lack it.)
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 0) < 0) return errno == EINTR ? 0 : -1;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
    if ((entry.revents & POLLIN) == 0 || len == 0) return 0;
    const ssize_t n = read(fd_, buf, len);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long SerialLine::Write(const void* data, size_t len) {
    if (fd_ < 0) return -1;
    const ssize_t n = write(fd_, data, len);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

int SerialLine::WaitWritable(int timeout_ms) {
    if (fd_ < 0) return -1;
    pollfd entry{fd_, POLLOUT, 0};
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    return 1;
}

}  // namespace kestrine::platform
