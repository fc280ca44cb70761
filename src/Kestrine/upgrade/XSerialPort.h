#pragma once

#include <cstddef>
#include <cstdint>

#include "Kestrine/KestrineApi.h"

// Line settings for XSerialPort::SetParams, as codes:
//  - baud_rate: bits per second, one of the standard rates (50 to 4000000);
//  - parity: 1 none, 2 even, 3 odd, 4 mark, 5 space;
//  - data_bits: 1 five, 2 six, 3 seven, 4 eight;
//  - stop_bits: 1 one, 2 one and a half (only with five data bits), 3 two (only with six to
//    eight data bits).
// A parity, data-bits or stop-bits code outside its list leaves that setting unchanged.
struct SerialParams {
    int32_t baud_rate;
    int32_t parity;
    int32_t data_bits;
    int32_t stop_bits;
};

// One serial port: open by path with fixed default settings, line settings, non-blocking reads
// of whatever has arrived, a buffered non-blocking write and a blocking write.
//
// The port is opened exclusively, close-on-exec, and never becomes the process's controlling
// terminal. The default line: 9600 baud, 8 data bits, no parity, the stop bits the device had,
// raw bytes, no flow control, DTR and RTS low; reads return at once with what is queued.
// One thread at a time per object; nothing is thrown.
class KESTRINE_API XSerialPort {
public:
    // Largest piece Write takes at once.
    static constexpr size_t kMaxWrite = 32768;

    XSerialPort();
    ~XSerialPort();
    XSerialPort(const XSerialPort&) = delete;
    XSerialPort& operator=(const XSerialPort&) = delete;

    // Opens the device node `name` (such as "/dev/ttyUSB0") with the default line settings.
    // False, logging why, when it cannot be opened or set up; the port is then closed. Callers
    // close an open port first.
    bool Open(const char* name);
    // Gives up a write still pending, closes the port. Harmless when closed.
    void Close();
    bool IsOpen() const;

    // False when closed, when a code cannot be applied (a baud rate without a standard speed,
    // stop bits the data bits do not allow) or the device refuses; the settings then stay.
    bool SetParams(const SerialParams& params);

    // Reads at most len of the bytes queued: their count, 0 when none are queued (at once), -1
    // when closed, buf is null or the device failed or went away.
    int Read(void* buf, size_t len);
    // Hands over at most kMaxWrite bytes and returns at once with their count; what the device
    // does not take yet stays pending and goes out as CompletePendingWrite, Read or the next
    // Write is called. -1 when closed, data is null, len is 0, the previous write is still
    // being sent (this data is not taken), or the device failed.
    int Write(const void* data, size_t len);
    // Writes everything, waiting as the device takes it; the count, or -1 when closed, data is
    // null, a pending write cannot be finished, the device fails or takes nothing for 10 s.
    int WriteAll(const void* data, size_t len);
    // Sends more of a pending write. True once nothing is pending; false while bytes still are,
    // or when the device failed (the rest is then dropped).
    bool CompletePendingWrite();

private:
    struct Impl;
    Impl* impl_ = nullptr;
};
