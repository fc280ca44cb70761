#pragma once

#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XUpgrade.h"

class XUVCDevices;

// Upgrades one of the maker's UVC cameras through its storage mode: a service command (through
// the extension unit, or as a raw USB request when the camera has no video node) makes the
// camera present a USB disk; the firmware goes onto its volume as "ipc.dat", an empty "update"
// file starts the camera's own upgrade, and the volume going away means the camera took it.
//
// The host passes the camera's video node with set_server_ip, sets firmware_path (a container
// whose header starts with "MainHeader"), calls StartUpgrade and polls as for every XUpgrade. The
// whole upgrade runs inside Init and blocks its worker: 20 one-second searches for the volume,
// then 5-second checks (at most 62) for it to go, all times the pause scale. Upgrades running
// side by side take the volumes present in turns; each waits for its own volume only.
class KESTRINE_API XUVCUpgrade : public XUpgrade {
public:
    XUVCUpgrade();
    ~XUVCUpgrade() override;
    bool Init() override;
    // Raises the stop flag, read during the progress pass before the copy.
    void StopUpgrade() override;

private:
    bool parseUpgradeFirmware() override;
    bool run();
    // Sends the service command; false only when the camera opened and refused it.
    bool serviceCommand();
    bool download();
    void sleepFor(int ms) const;

    XUVCDevices* uvc_devices_ = nullptr;
};
