/*
 * Checks how serial line settings are built and how XSerialPort behaves on a real terminal. The
 * first tests work on termios values only: someLine sets flags a raw line would clear, then
 * DefaultSerialTermios and ApplySerialLineCodes must change exactly the expected bits, with
 * refused codes changing nothing. The fixture opens a pseudo-terminal, gives the slave's path to
 * the port and acts as the device on the nonblocking master. Since the port can leave bytes
 * pending, the fixture calls CompletePendingWrite between its reads of the master so buffered data
 * keeps moving.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/platform/SerialLine.h"
#include "Kestrine/upgrade/XSerialPort.h"

using kestrine::platform::ApplySerialLineCodes;
using kestrine::platform::DefaultSerialTermios;
using kestrine::platform::SerialLineCodes;

namespace {

// Seven bits, even parity, two stop bits, hardware flow control, 38400 baud and canonical echoing
// input: every field differs from the default line, so any value that survives shows it was left
// alone.
termios someLine() {
    termios line{};
    line.c_iflag = ICRNL | IXON | INPCK;
    line.c_oflag = OPOST | ONLCR;
    line.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    line.c_lflag = ICANON | ECHO | ISIG;
    cfsetispeed(&line, B38400);
    cfsetospeed(&line, B38400);
    return line;
}

TEST(SerialLineCodesTest, DefaultLineIsRaw9600EightBitsNoParityKeepingStopBits) {
    // Run once without and once with CSTOPB, to show the default line keeps the stop bits it was
    // given.
    for (const tcflag_t stop : {tcflag_t{0}, tcflag_t{CSTOPB}}) {
        termios current = someLine();
        current.c_cflag = (current.c_cflag & ~CSTOPB) | stop;
        const termios line = DefaultSerialTermios(current);
        EXPECT_EQ(cfgetospeed(&line), B9600);
        EXPECT_EQ(cfgetispeed(&line), B9600);
        EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
        EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR | CRTSCTS), 0u);
        EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
        EXPECT_EQ(line.c_cflag & CSTOPB, stop);
        EXPECT_EQ(line.c_iflag & (ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // VMIN and VTIME both zero make a read return at once with whatever is queued, possibly
        // nothing.
        EXPECT_EQ(line.c_cc[VMIN], 0);
        EXPECT_EQ(line.c_cc[VTIME], 0);
    }
}

// The codes read as baud rate, parity, data bits and stop bits; for example {9600, 5, 2, 3} gives
// 9600 baud, PARENB with CMSPAR, CS6 and CSTOPB.
TEST(SerialLineCodesTest, CodesSetTheirFlags) {
    const tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
    const struct {
        SerialLineCodes codes;
        speed_t speed;
        tcflag_t size;
        tcflag_t parity;
        tcflag_t stop;
    } cases[] = {
        {{115200, 1, 4, 1}, B115200, CS8, 0, 0},
        {{9600, 2, 4, 1}, B9600, CS8, PARENB, 0},
        {{9600, 3, 4, 1}, B9600, CS8, PARENB | PARODD, 0},
        {{9600, 4, 3, 1}, B9600, CS7, PARENB | PARODD | CMSPAR, 0},
        {{9600, 5, 2, 3}, B9600, CS6, PARENB | CMSPAR, CSTOPB},
        {{4800, 1, 1, 2}, B4800, CS5, 0, CSTOPB},
        {{57600, 1, 4, 3}, B57600, CS8, 0, CSTOPB},
        {{4000000, 1, 4, 1}, B4000000, CS8, 0, 0},
        // Codes outside their lists leave what was there: CS7, even parity, two stop bits.
        {{19200, 0, 0, 0}, B19200, CS7, PARENB, CSTOPB},
        {{19200, 6, 5, 4}, B19200, CS7, PARENB, CSTOPB},
        {{19200, -1, -1, -1}, B19200, CS7, PARENB, CSTOPB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codes.baud_rate) + " " + std::to_string(c.codes.parity) +
                     " " + std::to_string(c.codes.data_bits) + " " +
                     std::to_string(c.codes.stop_bits));
        termios line = someLine();
        // Codes 2 and 3 for stop bits both set CSTOPB; the table shows them with five data bits
        // and with six to eight.
        ASSERT_TRUE(ApplySerialLineCodes(c.codes, &line));
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ(line.c_cflag & kParityBits, c.parity);
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stop);
        // Nothing else moves.
        EXPECT_EQ(line.c_cflag & CRTSCTS, tcflag_t{CRTSCTS});
        // The local flags of someLine are compared whole, since no code may touch them.
        EXPECT_EQ(line.c_lflag, someLine().c_lflag);
    }
}

// Each refused set of codes must return false and keep the size, parity, stop bits and speed
// someLine had.
TEST(SerialLineCodesTest, RefusedCodesLeaveTheLineAsItWas) {
    const SerialLineCodes cases[] = {
        {0, 1, 4, 1},      // no speed (B0 would hang up)
        {-9600, 1, 4, 1},  // nor a negative one
        {12345, 1, 4, 1},  // no standard speed
        {9600, 1, 4, 2},   // one and a half stop bits need five data bits
        {9600, 1, 1, 3},   // two stop bits need six to eight
        {9600, 1, 0, 2},   // data bits left at seven: no one and a half
    };
    for (const auto& codes : cases) {
        SCOPED_TRACE(std::to_string(codes.baud_rate) + " " + std::to_string(codes.data_bits) + " " +
                     std::to_string(codes.stop_bits));
        termios line = someLine();
        EXPECT_FALSE(ApplySerialLineCodes(codes, &line));
        const termios original = someLine();
        EXPECT_EQ(line.c_cflag, original.c_cflag);
        EXPECT_EQ(cfgetospeed(&line), cfgetospeed(&original));
    }
}

// A pseudo-terminal: the port opens the slave by path, the test plays the device on the master.
class XSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128] = {};
        // The terminal name is copied into name; 128 bytes hold a pseudo-terminal path.
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // The master is nonblocking so the drain loops end with a failed read instead of hanging
        // when no bytes are left.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        // Held by the device side, so that the terminal outlives the port's closes.
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    // The port closes first, before the terminal it has open; master_ is -1 after HangUp and is
    // then skipped.
    void TearDown() override {
        port_.Close();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // The device hangs up: the port's side reads as gone.
    void HangUp() {
        // Closing the master is what makes the slave side report a hang-up to the port.
        close(master_);
        master_ = -1;
    }

    // Settings are read through the master, which sees the line the port set on the slave.
    termios DeviceLine() {
        termios line{};
        EXPECT_EQ(tcgetattr(master_, &line), 0);
        return line;
    }

    speed_t DeviceSpeed() {
        const termios line = DeviceLine();
        return cfgetospeed(&line);
    }

    // Reads what the port sent until `count` bytes are in or 5 s pass.
    std::string ReadFromPort(size_t count) {
        std::string out;
        char buf[4096];
        // Up to 500 polls of 10 ms, about 5 s; each round lets the port push pending bytes, then
        // reads until the nonblocking master has nothing more.
        for (int i = 0; i < 500 && out.size() < count; ++i) {
            pollfd entry{master_, POLLIN, 0};
            poll(&entry, 1, 10);
            port_.CompletePendingWrite();
            for (ssize_t n; (n = read(master_, buf, sizeof(buf))) > 0;) out.append(buf, n);
        }
        return out;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    XSerialPort port_;
};

std::string pattern(size_t size) {
    std::string out(size, '\0');
    // Multiplying by 7 alone repeats every 256 bytes; adding i >> 8 makes each block of 256
    // differ, so shifted or repeated blocks are caught.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + (i >> 8));
    return out;
}

TEST_F(XSerialPortTest, OpensWithTheDefaultLine) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    const termios line = DeviceLine();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_cc[VMIN], 0);

    ASSERT_TRUE(port_.SetParams({115200, 1, 4, 1}));
    EXPECT_EQ(DeviceSpeed(), B115200);
    // A refused setting leaves the line as it was.
    EXPECT_FALSE(port_.SetParams({12345, 1, 4, 1}));
    EXPECT_EQ(DeviceSpeed(), B115200);
}

TEST_F(XSerialPortTest, IsExclusiveAndClosesOnExec) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    XSerialPort second;
    // While the port holds the terminal, a second open of the same path fails even though the
    // fixture keeps the slave open.
    EXPECT_FALSE(second.Open(path_.c_str()));
    EXPECT_FALSE(second.IsOpen());

    // The port's descriptor carries O_CLOEXEC: find it by what it points to.
    bool found = false;
    // Looks through the first 1024 descriptors for one that links to the terminal's path, skipping
    // the fixture's own slave descriptor.
    for (int fd = 0; fd < 1024 && !found; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0 || path_ != target || fd == slave_) continue;
        found = true;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_TRUE(found);

    // Once closed, it opens again (the device side still holds the terminal).
    port_.Close();
    EXPECT_TRUE(second.Open(path_.c_str()));
}

TEST_F(XSerialPortTest, NeverBecomesTheControllingTerminal) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Exit codes 2 and 3 mark setup failures, 1 that the terminal became controlling, 0 that it
    // did not.
    if (child == 0) {
        // A new session has no controlling terminal; opening a terminal without O_NOCTTY would
        // make it one.
        if (setsid() < 0) _exit(2);
        XSerialPort port;
        if (!port.Open(path_.c_str())) _exit(3);
        // Opening /dev/tty only succeeds when the process has a controlling terminal.
        const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
        _exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XSerialPortTest, ReadsWhatIsQueuedAndReturnsAtOnceWithoutData) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    char buf[64] = {};
    // Nothing is queued yet, so Read returns 0 at once rather than blocking.
    EXPECT_EQ(port_.Read(buf, sizeof(buf)), 0);
    ASSERT_EQ(write(master_, "\xff\x3c\x5b\x05\x01", 5), 5);
    int n = 0;
    // Data reaches the slave after a delay, so the test polls the slave for up to about 5 s until
    // the read gets something.
    for (int i = 0; i < 500 && n == 0; ++i) {
        pollfd entry{slave_, POLLIN, 0};
        poll(&entry, 1, 10);
        n = port_.Read(buf, 3);
    }
    // Asking for 3 of 5 bytes leaves 2 queued for the next read.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "\xff\x3c\x5b");
    EXPECT_EQ(port_.Read(buf, 0), 0);
    EXPECT_EQ(port_.Read(buf, sizeof(buf)), 2);
    EXPECT_EQ(std::string(buf, 2), "\x05\x01");
    // A null buffer is refused with -1 rather than read into.
    EXPECT_EQ(port_.Read(nullptr, 4), -1);
}

TEST_F(XSerialPortTest, WriteTakesAtMost32768AndRefusesWhileStillSending) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    const std::string data = pattern(40000);
    // Only 32768 of the 40000 bytes are taken; the caller must send the remaining 7232 itself.
    ASSERT_EQ(port_.Write(data.data(), data.size()), 32768);
    // The device has not read anything: the terminal's buffer holds less than that, so the
    // rest is still being sent and the next write is refused.
    EXPECT_FALSE(port_.CompletePendingWrite());
    EXPECT_EQ(port_.Write("x", 1), -1);

    // Draining the master lets the port finish the pending bytes, after which a new write is
    // accepted.
    EXPECT_EQ(ReadFromPort(32768), data.substr(0, 32768));
    EXPECT_TRUE(port_.CompletePendingWrite());
    EXPECT_EQ(port_.Write("yz", 2), 2);
    EXPECT_EQ(ReadFromPort(2), "yz");
    // Both a zero length and a null buffer are refused with -1.
    EXPECT_EQ(port_.Write(data.data(), 0), -1);
    EXPECT_EQ(port_.Write(nullptr, 5), -1);
}

TEST_F(XSerialPortTest, WriteAllWaitsForTheDeviceToTakeEverything) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    const std::string first = pattern(20000);
    const std::string second = pattern(150000);
    // Pending bytes of a buffered write leave first.
    ASSERT_EQ(port_.Write(first.data(), first.size()), 20000);
    std::string received;
    // The device side reads concurrently, for up to about 10 s, because WriteAll returns only once
    // the terminal took every byte; received is read only after join.
    std::thread device([&] {
        char buf[4096];
        for (int i = 0; i < 1000 && received.size() < first.size() + second.size(); ++i) {
            pollfd entry{master_, POLLIN, 0};
            poll(&entry, 1, 10);
            for (ssize_t n; (n = read(master_, buf, sizeof(buf))) > 0;) received.append(buf, n);
        }
    });
    // WriteAll reports the full 150000, and the check below shows the 20000 still pending from
    // Write left first.
    EXPECT_EQ(port_.WriteAll(second.data(), second.size()), 150000);
    device.join();
    EXPECT_TRUE(received == first + second);
}

TEST_F(XSerialPortTest, ADeviceThatHungUpFailsEveryOperation) {
    ASSERT_TRUE(port_.Open(path_.c_str()));
    HangUp();
    char buf[8];
    // After the hang-up every read and write returns -1, and Close still leaves the port closed.
    EXPECT_EQ(port_.Read(buf, sizeof(buf)), -1);
    EXPECT_EQ(port_.Write("abc", 3), -1);
    EXPECT_EQ(port_.WriteAll("abc", 3), -1);
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
}

TEST_F(XSerialPortTest, AClosedPortRefusesEverything) {
    char buf[8];
    EXPECT_FALSE(port_.Open("/nonexistent/tty"));
    EXPECT_FALSE(port_.Open(nullptr));
    EXPECT_EQ(port_.Read(buf, sizeof(buf)), -1);
    EXPECT_EQ(port_.Write("abc", 3), -1);
    EXPECT_EQ(port_.WriteAll("abc", 3), -1);
    EXPECT_FALSE(port_.SetParams({9600, 1, 4, 1}));
    // A closed port has nothing pending, so CompletePendingWrite reports done.
    EXPECT_TRUE(port_.CompletePendingWrite());
    port_.Close();
    // A regular file is no serial port.
    const std::string file = ::testing::TempDir() + "not-a-tty-" + std::to_string(getpid());
    std::ofstream(file) << "x";
    EXPECT_FALSE(port_.Open(file.c_str()));
    std::remove(file.c_str());
}

}  // namespace
