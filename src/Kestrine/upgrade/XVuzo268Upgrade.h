#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XUpgrade.h"

namespace kestrine {
class Vuzo268FrameReader;
}

// Upgrades a Vuzo268 device over its framed TCP upgrade service: login with user name and
// password, version query, then for each packet of the firmware container an update request
// followed by the packet's raw bytes, and finally a reboot command. Each answer counts only for
// the request it answers: one out of step ends the upgrade with UPDATE_FAILED.
//
// The host sets server_ip and server_port, username and passwd, firmware_path, and calls
// StartUpgrade. The firmware file is a container (a header listing up to 12 packets and their
// sizes, then their data); it is checked before anything is sent. Packet data go out in pieces
// of at most 2048 bytes, one per drained output buffer, 5 ms apart.
class KESTRINE_API XVuzo268Upgrade : public XUpgrade {
public:
    static constexpr int kMaxPackets = 12;
    static constexpr int kPieceSize = 2048;
    static constexpr int kPiecePauseMs = 5;

    XVuzo268Upgrade();
    // Closes the connection first, then the file.
    ~XVuzo268Upgrade() override;

    void ReadCallback(void* data, int count) override;
    void WriteCallback() override;
    void ConnectedCallback() override;

protected:
    // Read time-out from the connection until the device is ready for the first packet's data.
    Timeval answer_timeout_{420, 0};
    // Write time-out while packet data go out (there is no read time-out then).
    Timeval data_write_timeout_{3, 0};
    // Read time-out once every packet has gone out, for the last answers.
    Timeval final_timeout_{210, 0};

private:
    bool parseUpgradeFirmware() override;

    void loginRequest(const std::string& username, const std::string& passwd);
    void loginResponse(const unsigned char* payload, int len);
    void versionRequest(int value);
    // True when the device reported its version; the update request follows.
    bool versionResponse(const unsigned char* payload, int len);
    // The update request of the current packet.
    void updateRequest();
    void updateResponse(const unsigned char* payload, int len);
    void rebootRequest();
    void rebootResponse(const unsigned char* payload, int len);
    // Sends one frame; negative when there is no connection or the write fails.
    int sendMessages(int cmd, const void* payload, int len);

    // Step 1: the next piece of packet data, or the end of the data.
    void sendPiece();
    void handleFrame();
    // Whether the answer is the one awaited (a value of the unit's Awaited); one that is not
    // fails the upgrade.
    bool inStep(int32_t awaited, const char* what);

    std::ifstream firmware_file_;
    // Packets not yet completely sent.
    int32_t packet_count_ = 0;
    // Bytes of each packet still to send.
    int32_t packet_sizes_[kMaxPackets] = {};
    // Each packet's whole size, as the update request announces it.
    uint32_t packet_size_fields_[kMaxPackets] = {};
    // The packet being sent.
    int32_t packet_index_ = 0;
    // Packets listed in the container.
    int32_t packets_listed_ = 0;
    std::unique_ptr<kestrine::Vuzo268FrameReader> reader_;
    std::vector<char> piece_;
    // The pause after a piece is under way: the next piece waits for its end.
    bool pausing_ = false;
    // The answer the outstanding request takes (a value of the unit's Awaited).
    int32_t awaited_ = 0;
};
