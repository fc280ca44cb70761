#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XUpgrade.h"

namespace kestrine {
class ZynqUpgradeAnswerReader;
}

// Upgrades a Zynq device over its binary TCP protocol. Devices of protocol version 3 and later
// first want the authentication challenge answered with the key; then the device gets an
// upgrade request carrying the firmware's size, MD5 digest and first kilobyte, and once it
// accepts, the whole firmware. The progress comes from the device's own reports while it writes
// the firmware, up to its report of completion, which counts only once the whole firmware has
// gone. The file is read in bounded pieces for the digest and for the transfer: memory stays
// flat whatever the firmware's size.
//
// The host sets server_ip, server_port, firmware_path and protocol_version, then calls
// StartUpgrade and polls as for every XUpgrade.
class KESTRINE_API XZynqUpgrade : public XUpgrade {
public:
    XZynqUpgrade();
    // Closes the connection before anything of the task goes.
    ~XZynqUpgrade() override;

    // The 16-byte key of the challenge answer (key and IV); devices are made with
    // ZynqSettingsFrames' default. False, keeping the key, for any other length.
    bool set_authen_key(const std::string& key);
    std::string authen_key() const { return authen_key_; }

    void ReadCallback(void* data, int count) override;
    void WriteCallback() override;
    void ConnectedCallback() override;

    // How long the device may stay silent, while it checks and writes the firmware, before the
    // upgrade ends with UPDATE_TIMEOUT.
    static constexpr int kReadTimeoutSec = 420;

private:
    bool parseUpgradeFirmware() override;
    void authenHandle(const uint8_t* frame, size_t size);
    void upgradeHandle(const uint8_t* frame, size_t size);
    // Each true when its write was queued; on false the status says why, if there is a reason
    // beyond a connection that is gone.
    bool authenAnswer();
    bool upgradeRequest();
    // Opens the firmware for the transfer and sends its first piece.
    bool transFirmware();
    // Sends the next piece of the firmware; after the last one the device has the word.
    bool sendPiece();
    // Whether the frame answers what was asked; a frame that claims a step not reached fails
    // the upgrade.
    bool inStep(int awaited, const char* what);

    uint8_t authen_challenge_[10] = {};
    // What the device is to answer next (a value of the unit's Awaited).
    int32_t awaited_ = 0;
    std::ifstream firmware_file_;
    std::vector<char> piece_;
    std::string authen_key_;
    std::unique_ptr<kestrine::ZynqUpgradeAnswerReader> reader_;
};
