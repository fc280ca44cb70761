#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace kestrine::platform {

// The line-setting codes the serial port takes: parity 1 none, 2 even, 3 odd, 4 mark, 5 space;
// data bits 1 five, 2 six, 3 seven, 4 eight; stop bits 1 one, 2 one and a half, 3 two. Any other
// code leaves that setting as it is.
struct SerialLineCodes {
    int32_t baud_rate = 0;
    int32_t parity = 0;
    int32_t data_bits = 0;
    int32_t stop_bits = 0;
};

// The termios speed constant for bits per second, or B0 when the rate has none.
speed_t SerialSpeed(uint32_t bits_per_second);
// Bits per second of a termios speed constant; 0 for one it does not know.
uint32_t SerialBitsPerSecond(speed_t speed);

// The port's default line: 9600 baud, 8 data bits, no parity, stop bits as `current` has them,
// raw bytes both ways (no echo, no translation, no signals, no parity marking), no hardware or
// software flow control, modem lines ignored, reads returning at once with what is queued.
termios DefaultSerialTermios(const termios& current);

// Applies the codes to `line`. False, leaving `line` as it was, for a baud rate that termios
// cannot express, or for stop bits the hardware cannot send with the data bits: one and a half
// stop bits exist only with 5 data bits and two only with 6 to 8 (a UART sends CSTOPB as one
// and a half with 5 data bits, so code 3 with 5 data bits would not give what was asked).
bool ApplySerialLineCodes(const SerialLineCodes& codes, termios* line);

// A serial device node opened for non-blocking I/O: close-on-exec, never the process's
// controlling terminal, and exclusive (TIOCEXCL keeps other openers out, and a lock on the open
// file keeps out those that TIOCEXCL lets through, such as root). Internal: not installed.
class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // False with error() set when the node cannot be opened, is no terminal, or is in use.
    bool Open(const char* path);
    // Gives up exclusivity and closes. Harmless when closed.
    void Close();
    bool is_open() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Drops what is queued in both directions.
    bool Flush();
    bool GetLine(termios* line);
    bool SetLine(const termios& line);
    // Lowers DTR and RTS; false where the line has no modem lines (a pseudo-terminal).
    bool LowerModemLines();

    // Reads what is queued, at most len bytes, without waiting: the count, 0 when nothing is
    // queued, -1 when the device failed or hung up.
    long Read(void* buf, size_t len);
    // write(2) on the descriptor: the count, 0 when the device takes nothing now, -1 on failure.
    long Write(const void* data, size_t len);
    // Waits up to timeout_ms (-1: without limit) until the line takes more output: 1 when it
    // does, 0 on time-out, -1 when the device failed or hung up.
    int WaitWritable(int timeout_ms);

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace kestrine::platform
