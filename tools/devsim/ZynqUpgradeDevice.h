#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// How a simulated Zynq device misbehaves during an upgrade.
enum class ZynqUpgradeFault {
    None,
    RefuseAuth,        // answers every challenge answer with 95 27 04 00
    Mismatch,          // answers the upgrade request with 95 30 01 02 (wrong firmware)
    Refuse,            // answers the upgrade request with 95 30 01 03
    Fail,              // takes the firmware, reports some progress, then 95 30 10 02
    Corrupt,           // a firmware byte goes bad on arrival: the digest check fails (10 02)
    Silence,           // never answers
    CloseMidTransfer,  // hangs up as soon as firmware bytes arrive
    Garbage,           // answers with bytes that are no frame, then hangs up
    Noise,             // puts junk ahead of every frame; the upgrade itself goes well
    FinishZero,        // reports completion at 0 %, then hangs up
    Stall,             // reports 5 % as the firmware starts to arrive, then nothing more
    Split,             // sends every answer in two pieces; frames due meanwhile join the second
    OutOfStep,         // answers the upgrade request with completion at 100 %, then hangs up
};

// "none", "refuse-auth", "mismatch", "refuse", "fail", "corrupt", "silence",
// "close-mid-transfer", "garbage", "noise", "finish-zero", "stall", "split", "out-of-step".
bool ParseZynqUpgradeFault(const std::string& name, ZynqUpgradeFault* fault);
const char* ZynqUpgradeFaultNames();

// A Zynq device's firmware upgrade service. It answers an authentication request with an 8-byte
// challenge whenever one comes, checks the answer with its key, takes the 1047-byte upgrade
// request, accepts it and then takes exactly the announced number of firmware bytes. It checks
// them against the request's MD5 digest and first kilobyte, reports its progress in quick steps
// and finally completion at 100 %, and hangs up as for its reboot. It records every frame and
// the firmware it received.
class ZynqUpgradeDevice : public DeviceServer {
public:
    struct Options {
        ZynqUpgradeFault fault = ZynqUpgradeFault::None;
        std::string key = "Qm7rTa2XpLw9Vd4K";
        // Percentages reported, one per step, between the firmware's arrival and completion.
        std::vector<uint8_t> progress = {20, 40, 60, 80};
        std::chrono::milliseconds step{10};
        // Hang up after reporting completion, as the device does to reboot.
        bool reboot = true;
        // Where to write each firmware received whole; empty: nowhere.
        std::string save_path;
    };

    // The last upgrade request as the device read it.
    struct Request {
        uint32_t size = 0;
        std::vector<uint8_t> digest;  // 16 bytes
        std::vector<uint8_t> head;    // 1024 bytes
    };

    explicit ZynqUpgradeDevice(Options options);
    ~ZynqUpgradeDevice() override;

    // Every frame taken, in order, the firmware excepted; bytes that were no frame are kept as
    // one entry.
    std::vector<std::vector<uint8_t>> requests() const;
    Request request() const;
    // The firmware bytes received after the last accepted request.
    std::string firmware() const;
    // Whether the last firmware received whole matched its request's digest and head.
    bool verified() const;
    // Bytes received beyond the announced firmware size.
    size_t extra() const;
    int authentications() const;  // right challenge answers
    int refusals() const;         // refused challenge answers

    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForFirmware(size_t bytes, std::chrono::milliseconds timeout) const;

protected:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

private:
    struct Peer {
        std::string challenge;
        bool receiving = false;  // the firmware is coming
        uint32_t expected = 0;
        std::string received;
        std::string held;      // the second piece of a split answer, and what joined it
        bool closing = false;  // hanging up: whatever still comes is dropped
    };

    // The length of the complete frame at the start of input; 0 when more is needed, -1 when
    // it is no frame.
    static long frameLength(const std::string& input);
    void handle(uint64_t id, const std::string& frame);
    void takeFirmware(uint64_t id, std::string& input);
    void finishFirmware(uint64_t id);
    // Reports the progress steps from `index` on, one per step, then the ending.
    void report(uint64_t id, size_t index);
    void send(uint64_t id, const std::string& bytes);
    // Closes the connection once what was sent has had time to leave.
    void hangUp(uint64_t id);

    Options options_;
    std::map<uint64_t, Peer> peers_;         // loop thread only
    uint32_t challenge_seed_ = 0x2B0C1E55u;  // loop thread only
    // Under mutex_:
    std::vector<std::vector<uint8_t>> requests_;
    Request request_;
    std::string firmware_;
    bool verified_ = false;
    size_t extra_ = 0;
    int authentications_ = 0;
    int refusals_ = 0;
};

}  // namespace kestrine::devsim
