#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/upgrade/XUpgrade.h"

namespace kestrine {
class RV1109UpgradeReader;
struct RV1109UpgradeAnswer;
}  // namespace kestrine

// Upgrades an RV1109 device through its web service, over one keep-alive HTTP/1.1 connection:
// announces the firmware with an update command, uploads it as a multipart form, polls the
// device's update status until the firmware is written, then orders the reboot. Each answer
// counts only for the request it answers; one out of step, or refused in its status line, ends
// the upgrade with UPDATE_FAILED.
//
// The host sets the web service's address and port (set_server_ip, set_server_port), the
// device login (set_username, set_passwd) and the firmware path, calls StartUpgrade and polls
// upgrade_status(). download_progress() follows the upload; the device's own progress while it
// writes the firmware is not reported.
class KESTRINE_API XRV1109Upgrade : public XUpgrade {
public:
    XRV1109Upgrade();
    ~XRV1109Upgrade() override;

    using XComTask::WriteCallback;
    void ReadCallback(void* data, int len) override;
    void WriteCallback() override;
    void ConnectedCallback() override;

    // The device's own result ("nResult") when one ended the upgrade (UPDATE_REFUSED for a
    // refused update command, UPDATE_DEVICE_REJECTED); 0 otherwise. Readable from any thread.
    int device_result() const { return device_result_.load(); }

private:
    bool parseUpgradeFirmware() override;

    // The file's size; 0 when it cannot be opened (or the path is empty).
    int getFileSize(const std::string& path);
    void getPacketHead(std::string& head);
    void getPacketEnd(std::string& end);
    int getPacketHeadSize();
    int getPacketEndSize();
    // Takes the answers out of received bytes and acts on each.
    void messageHandle(const char* data, int len);
    void answerHandle(const kestrine::RV1109UpgradeAnswer& answer);
    // The requests of the steps.
    void sendUpgradePacketInfo();
    void startUpgradeReq();
    void progressReq();
    void rebootReq();
    // Sends the next piece of the upload body; returns the firmware bytes in it, -1 on failure.
    int upgrade();
    // Runs the step in next_step_.
    void runStep();
    // True when the device's progress has not moved over the last status answers.
    bool progressStalled(int progress);
    // Ends the procedure with that status: nothing more is sent.
    void fail(UpdateState status);
    // From here on only `kind` answers the request just sent.
    void await(int kind);
    // Whether the answer is the one awaited; one that is not fails the upgrade.
    bool inStep(const kestrine::RV1109UpgradeAnswer& answer);
    // The Host header's value.
    std::string host() const;

    std::ifstream firmware_file_;
    int32_t remaining_size_ = 0;
    int32_t upload_started_ = 0;
    std::unique_ptr<char[]> packet_buf_;
    int32_t last_progress_ = 0;
    int32_t status_polls_ = 0;
    // The file bytes the upload header announced; the body carries exactly these.
    int32_t upload_size_ = 0;
    // The kind of answer the outstanding request takes (RV1109UpgradeAnswer::Kind); -1 while no
    // request is outstanding.
    int awaited_ = -1;
    std::atomic<int> device_result_{0};
    std::unique_ptr<kestrine::RV1109UpgradeReader> reader_;
};
