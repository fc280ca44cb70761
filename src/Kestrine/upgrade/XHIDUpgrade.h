#pragma once

#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XHIDDevices.h"
#include "Kestrine/upgrade/XUpgrade.h"

// Upgrades one of the maker's USB HID devices by reports: an upgrade request announcing the
// firmware's size, the firmware in data reports of 1012 bytes with a handshake after each block
// of 1 MiB and after the last report, then progress requests until the device reports the
// firmware written, and a reboot request.
//
// The host passes the device path (as hidapi's enumeration gives it) with set_server_ip, sets
// firmware_path, calls StartUpgrade and polls as for every XUpgrade. The whole upgrade runs
// inside Init and blocks its worker. StopUpgrade only raises the stop flag, which the upgrade
// reads before it opens the device, before the transfer and after each data report (ending with
// UPDATE_STOPPED); once the transfer is over it changes nothing. The destructor waits for a
// started upgrade to end.
class KESTRINE_API XHIDUpgrade : public XUpgrade {
public:
    XHIDUpgrade();
    ~XHIDUpgrade() override;

    bool Init() override;
    void StopUpgrade() override;

    // How many progress answers in a row may leave the progress where it was before the upgrade
    // counts as failed: a device that stalls would otherwise keep it polling for ever.
    static constexpr int kStalledPolls = 60;

private:
    bool parseUpgradeFirmware() override;

    // The procedure after the firmware checks; sets the final status.
    bool run();
    bool download();
    bool upgradeReq();
    bool upgradeRsp();
    bool progressReq();
    int progressRsp();
    bool rebootReq();
    bool rebootRsp();
    // Polls the progress after the transfer until the device has written the firmware and
    // answered the reboot request.
    bool poll();
    // One report out; false (and the reason on standard output) when it does not go.
    bool write(const unsigned char* report, size_t size);
    // Up to 100 reads of `size` bytes, 10 ms apart, until a report answers `command` with
    // success; false on a read error or without such an answer.
    bool awaitSuccess(unsigned command);
    // Sleeps `ms` milliseconds times the pause scale.
    void sleepFor(int ms) const;

    XHIDDevices* hid_devices_ = nullptr;
    hid_device* hid_device_ = nullptr;
    std::string firmware_file_path_;
};
