#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XUpgrade.h"

class XSerialPort;

// Upgrades a microcontroller behind a serial port through its bootloader: the switch command at
// 9600 and again at 115200 baud, a framed handshake, the number of 512-byte packets, then each
// packet (index, checksum, data padded with FF) acknowledged before the next.
//
// The host passes the port's device path (as the USB search reports it) with set_server_ip,
// sets firmware_path and calls StartUpgrade. The whole upgrade runs inside Init and blocks its
// worker. StopUpgrade raises the stop flag, which cuts the pauses short and ends the upgrade
// with UPDATE_STOPPED at the next step, packet or retry. A device that goes away ends the
// upgrade with a failure status at once. The pauses and answer windows (2 s after the first
// switch, 10 ms per packet, up to 1 s per answer) are multiplied by the pause scale; an answer
// ends its window as soon as its frame is complete.
class KESTRINE_API XSerialPortUpgrade : public XUpgrade {
public:
    XSerialPortUpgrade();
    // Waits for a running procedure to end, then closes the port.
    ~XSerialPortUpgrade() override;

    bool Init() override;
    void StopUpgrade() override;

private:
    bool parseUpgradeFirmware() override;

    bool upgrade();
    bool setMcuIapMode();
    bool confirmMcuIsIapMode();
    bool sendFirmwareInfo(int32_t packet_count);
    // Frames the payload and hands it to the port, after dropping answers that came too late
    // for their own exchange.
    bool sendData(const std::vector<uint8_t>& payload);
    // Waits up to timeout_ms (scaled) for one answer frame and returns its payload (at most
    // 1024 bytes). False without a frame; port_failed_ tells a device that went away.
    bool getData(std::vector<uint8_t>* payload, int timeout_ms);
    bool sendPacket(int32_t index, const uint8_t* data, int len, int timeout_ms);
    bool download();
    // Sleeps ms milliseconds times the pause scale, or until a stop.
    void pauseFor(int ms) const;
    // Whether a stop was asked for; if so, the status says so.
    bool stopped();

    std::string firmware_file_path_;
    int32_t packet_count_ = 0;
    std::unique_ptr<XSerialPort> serial_port_;
    bool port_failed_ = false;
};
