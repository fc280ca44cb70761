#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrine::devsim {

// How a simulated serial microcontroller misbehaves.
enum class SerialMcuFault {
    None,
    Silence,     // never answers anything
    WrongMagic,  // its identity answer starts FE 3C 5B 05
    Nak,         // answers packet N with 99 A1
    RefuseInfo,  // answers the number of packets with 99 A1
    Noise,       // puts junk in front of every bootloader answer
    Split,       // writes every answer in two pieces, a few milliseconds apart
    HangUp,      // goes away (the terminal hangs up) when packet N arrives
    Flood,  // answers every bootloader request with 8 KiB that begin like a frame and never end
};

// "none", "silence", "wrong-magic", "nak", "refuse-info", "noise", "split", "hang-up", "flood".
bool ParseSerialMcuFault(const std::string& name, SerialMcuFault* fault);
const char* SerialMcuFaultNames();

// A microcontroller on a serial line, played on a pseudo-terminal: the port under test opens the
// terminal's path (or a umockdev tty whose other end is handed over).
//
// In its application it answers the 8-byte identity request and takes the 6-byte switch command
// into its bootloader, both only at its own line speed (bytes sent at another speed arrive
// garbled and are dropped). In the bootloader, at 115200 baud, it answers the framed handshake
// (99 02), takes the number of packets (99 03) and then the 512-byte packets (99 04), checking
// each one's index and checksum, and acknowledges each with 99 A0 (99 A1 for a bad one). A packet
// sent again is acknowledged again and stored once. The line speed is the one the port set, read
// from the device's end with tcgetattr. With a pace, bytes take the time they take on a real
// line both ways. It records what it received.
class SerialMcu {
public:
    struct Options {
        SerialMcuFault fault = SerialMcuFault::None;
        // The packet that Nak refuses and HangUp goes away at (from 1).
        uint32_t fault_packet = 1;
        // The application's line speed; 0: it understands any.
        uint32_t app_baud = 0;
        uint32_t iap_baud = 115200;
        // Bytes per second each way (115200 baud: 11520); 0: as fast as the terminal goes.
        uint32_t pace = 0;
        // How long it thinks before each answer, once the request is whole.
        std::chrono::milliseconds answer_delay{0};
        uint32_t serial = 20240001;
        uint32_t version = 123;
        std::string name = "KM-MCU";
        std::string model = "MCU-100";
    };

    // What the device received.
    struct Record {
        int identity_requests = 0;  // answered or not
        int answers = 0;            // answers sent, identity and bootloader
        int iap_switches = 0;       // switch commands understood (in the application)
        int confirms = 0;           // 99 02 frames
        int infos = 0;              // 99 03 frames
        uint32_t announced = 0;     // packets announced by the last 99 03
        // Every frame's payload in order; packets only up to their checksum (8 bytes).
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint32_t> packets;  // index of every packet frame, repeats included
        int bad_packets = 0;            // wrong checksum or index
        std::vector<uint8_t> image;     // announced x 512 bytes, as the packets filled them
        std::vector<bool> filled;       // which packets of the image arrived intact
        size_t garbled = 0;             // bytes dropped: wrong speed, or no frame
        bool in_bootloader = false;
        bool hung_up = false;

        // Whether every announced packet arrived intact.
        bool complete() const;
    };

    explicit SerialMcu(Options options);
    ~SerialMcu();
    SerialMcu(const SerialMcu&) = delete;
    SerialMcu& operator=(const SerialMcu&) = delete;

    // Opens a pseudo-terminal and serves its far end; path() is the port to open.
    bool Start(std::string* error);
    // Serves an existing device-side descriptor (a umockdev tty's other end), which stays the
    // caller's: HangUp then only falls silent.
    bool StartOn(int fd, std::string* error);
    void Stop();

    const std::string& path() const { return path_; }
    Record record() const;
    // Waits until `done` holds for the record, or the time-out ends.
    bool WaitFor(const std::function<bool(const Record&)>& done,
                 std::chrono::milliseconds timeout) const;

private:
    bool startThread(std::string* error);
    void run();
    uint32_t lineSpeed() const;
    void take(const uint8_t* data, size_t size);
    void takeApplication();
    void takeBootloader();
    void handleFrame(const std::vector<uint8_t>& payload);
    void answerFrame(const std::vector<uint8_t>& payload);
    // Before each answer: waits the answer delay and counts the answer.
    void think();
    // An answer whole, or in two pieces under Split.
    void deliver(const std::vector<uint8_t>& answer);
    void send(const std::vector<uint8_t>& bytes);
    void hangUp();
    // Sleeps as long as `count` bytes take on the line from `*free_at` on.
    void pace(size_t count, std::chrono::steady_clock::time_point* free_at);

    Options options_;
    std::string path_;
    int fd_ = -1;       // the device's end
    int held_fd_ = -1;  // our hold on the port's end, so that it outlives the port's closes
    bool own_fd_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    // Loop thread only.
    std::vector<uint8_t> input_;
    uint32_t speed_ = 0;
    std::chrono::steady_clock::time_point in_free_{};
    std::chrono::steady_clock::time_point out_free_{};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Record record_;  // under mutex_
};

}  // namespace kestrine::devsim
