/*
 * Drives a Vuzo268 upgrade as a chain of requests and answers. Each request records in awaited_
 * the answer it takes, and ReadCallback cuts the device's bytes into frames for handleFrame, which
 * checks them against awaited_ before the matching response method sends the next request.
 * next_step_ tells WriteCallback what to write when the output buffer drains: the login once, then
 * each packet's data piece by piece after an update answer reports the device ready. The container
 * is parsed when the connection comes up, and the file then stays open at the packet data, which
 * sendPiece reads in order.
 */
#include "Kestrine/upgrade/XVuzo268Upgrade.h"

#include <algorithm>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/Vuzo268Firmware.h"
#include "Kestrine/upgrade/Vuzo268FrameReader.h"
#include "Kestrine/upgrade/Vuzo268UpgradeFrames.h"

using kestrine::Vuzo268Firmware;
using kestrine::Vuzo268FrameReader;
using Frames = kestrine::Vuzo268UpgradeFrames;

namespace {

// next_step_ values.
constexpr int32_t kStepLogin = 0;
constexpr int32_t kStepData = 1;
// With kStepData each WriteCallback sends one piece; kStepWait makes WriteCallback write nothing,
// so a drained buffer never repeats a request while an answer is outstanding.
constexpr int32_t kStepWait = -1;

// The device's answer codes.
constexpr uint32_t kErrorCode = 0xFFFFFFFFu;
constexpr uint32_t kTypeMismatch = 8;
constexpr uint32_t kReadyForData = 1;

// The answer the outstanding request takes.
enum Awaited : int32_t {
    kNothing = 0,
    kLogin,
    kVersion,
    kReady,   // the update request: the device is to be ready for the packet's data
    kTaken,   // the packet's last byte: the device is to have taken it
    kReboot,
};

}  // namespace

// parseUpgradeFirmware writes one entry of packet_sizes_ and packet_size_fields_ per listed packet
// without checking the index, so the two limits have to stay equal.
static_assert(XVuzo268Upgrade::kMaxPackets == static_cast<int>(Vuzo268Firmware::kMaxPackets),
              "the container lists at most as many packets as the task keeps");

XVuzo268Upgrade::XVuzo268Upgrade()
    : reader_(std::make_unique<Vuzo268FrameReader>()), piece_(kPieceSize) {}

XVuzo268Upgrade::~XVuzo268Upgrade() {
    // No callback or pause may run on the members below once they go.
    endUpgrade();
    if (firmware_file_.is_open()) firmware_file_.close();
}

// Reads at most kMaxHeadSize bytes from the start for Vuzo268Firmware::Parse, which checks them
// against the file size. On success it fills the per-packet counters and leaves the file at the
// packet data. Every failure closes the file and stores a status, and ConnectedCallback then sends
// nothing.
bool XVuzo268Upgrade::parseUpgradeFirmware() {
    if (!openFirmware(firmware_file_)) return false;
    // firmware_size_ holds the file's size at this point; it is copied because the loop below
    // rewrites it as the sum of the packet sizes.
    const int64_t file_size = firmware_size_;
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<int64_t>(file_size, Vuzo268Firmware::kMaxHeadSize)));
    firmware_file_.seekg(0);
    firmware_file_.read(reinterpret_cast<char*>(head.data()),
                        static_cast<std::streamsize>(head.size()));
    if (!firmware_file_) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s cannot be read.", firmware_path_.c_str());
        firmware_file_.close();
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    const Vuzo268Firmware::Layout layout =
        Vuzo268Firmware::Parse(head.data(), head.size(), file_size);
    if (!layout.ok()) {
        if (layout.status == UPDATE_FIRMWARE_TYPE_ERROR) {
            XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s firmware type error.",
                      firmware_path_.c_str());
        }
        firmware_file_.close();
        upgrade_status_.store(layout.status);
        return false;
    }

    // The sizes add up to the file's data, which openFirmware bounded to the int32 range.
    firmware_size_ = 0;
    for (size_t i = 0; i < layout.packet_sizes.size(); ++i) {
        packet_sizes_[i] = static_cast<int32_t>(layout.packet_sizes[i]);
        // packet_sizes_ is counted down by sendPiece, while packet_size_fields_ keeps the whole
        // size for updateRequest.
        packet_size_fields_[i] = layout.packet_sizes[i];
        firmware_size_ += packet_sizes_[i];
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "packet%zu size: %u, file size: %d", i + 1,
                  layout.size_fields[i], firmware_size_);
    }
    packet_count_ = static_cast<int32_t>(layout.packet_sizes.size());
    // packets_listed_ stays fixed for the connection while packet_count_ is counted down as
    // packets finish.
    packets_listed_ = packet_count_;
    // sendPiece reads on from this position without ever seeking, taking the packets one after the
    // other in their listed order.
    firmware_file_.seekg(layout.data_offset());
    if (!firmware_file_) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s cannot be read.", firmware_path_.c_str());
        firmware_file_.close();
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    return true;
}

void XVuzo268Upgrade::ConnectedCallback() {
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "vuzo268 connect successful.");
    // Every counter is reset so that a new connection starts again from the first packet, and the
    // reader drops bytes left from an earlier connection.
    firmware_size_ = 0;
    sent_size_ = 0;
    packet_count_ = 0;
    packets_listed_ = 0;
    std::fill(std::begin(packet_sizes_), std::end(packet_sizes_), 0);
    std::fill(std::begin(packet_size_fields_), std::end(packet_size_fields_), 0u);
    packet_index_ = 0;
    pausing_ = false;
    awaited_ = kNothing;
    reader_->Reset();
    // Only a read time-out until the data start; updateResponse switches to a write time-out then.
    set_timeouts(&answer_timeout_, nullptr);
    if (!parseUpgradeFirmware()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "parse upgrade firmware failed.");
        return;
    }
    ActivateWrite();
}

void XVuzo268Upgrade::WriteCallback() {
    switch (next_step_) {
        case kStepLogin:
            loginRequest(username_, passwd_);
            // Waiting here keeps the drained login request from being sent again; only the login
            // answer moves the upgrade on.
            next_step_ = kStepWait;
            XLog::log(XLOG_INFO, __FILE__, __LINE__, "loginRequest");
            break;
        case kStepData:
            sendPiece();
            break;
        default:
            break;
    }
}

// Sends up to kPieceSize bytes of the current packet: a packet of 5000 bytes goes as 2048, 2048
// and 904, and awaited_ becomes kTaken just before the 904-byte write, so the device's answer to
// the last byte is never early.
void XVuzo268Upgrade::sendPiece() {
    // One piece per drained buffer and per pause: whichever ends last sends the next.
    if (pausing_) return;
    if (packet_index_ >= packets_listed_) {
        // Every byte has gone out: wait for the device's last answers.
        next_step_ = kStepWait;
        set_timeouts(&final_timeout_, nullptr);
        return;
    }
    int32_t& remaining = packet_sizes_[packet_index_];
    const int32_t piece = std::min(remaining, static_cast<int32_t>(kPieceSize));
    firmware_file_.read(piece_.data(), piece);
    if (firmware_file_.gcount() != piece) {
        // The file shrank or broke since it was checked: the device would wait for bytes that
        // never come, so end here.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s cannot be read again for packet %d.",
                  firmware_path_.c_str(), packet_index_ + 1);
        next_step_ = kStepWait;
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        Close();
        return;
    }
    remaining -= piece;
    sent_size_ += piece;
    updateProgress();
    if (remaining == 0) awaited_ = kTaken;
    if (!XComTask::WriteCallback(piece_.data(), piece)) {
        next_step_ = kStepWait;
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 write error: %d", sent_size_);
    }
    if (remaining == 0) {
        --packet_count_;
        ++packet_index_;
        // The device answers each packet before it takes the next one; after the last one the
        // step stays, and the next drained buffer ends the data.
        if (packet_count_ > 0) next_step_ = kStepWait;
    }
    // Every written piece starts the pause; its end calls ActivateWrite, which brings
    // WriteCallback and so the next piece.
    pausing_ = true;
    pause(kPiecePauseMs, [this] {
        pausing_ = false;
        ActivateWrite();
    });
}

// Feed returns how many bytes it took, and each complete frame is handled before the rest are fed.
// The loop stops once bev_ is null, so nothing further is fed after the connection is gone.
void XVuzo268Upgrade::ReadCallback(void* data, int count) {
    if (data == nullptr || count < 1) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto left = static_cast<size_t>(count);
    // The count is taken before feeding so that only the bytes skipped in this call are logged.
    const size_t skipped = reader_->skipped();
    while (left > 0 && bev_ != nullptr) {
        const size_t taken = reader_->Feed(bytes, left);
        bytes += taken;
        left -= taken;
        if (reader_->has_frame()) handleFrame();
    }
    if (reader_->skipped() != skipped) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 device %s sent %zu bytes of no answer.",
                  server_ip_.c_str(), reader_->skipped() - skipped);
    }
}

// Each command is checked through inStep before its response method runs. An update answer passes
// while kReady or kTaken is awaited, since only its state field tells which one it is;
// updateResponse then does the check.
void XVuzo268Upgrade::handleFrame() {
    // Once the upgrade has ended nothing the device says changes it.
    if (upgrade_status_.load() != UPDATE_PENDING) return;
    const unsigned char* payload = reader_->payload();
    const int len = static_cast<int>(reader_->payload_size());
    switch (reader_->command()) {
        case Frames::kLoginAnswer:
            if (inStep(kLogin, "a login answer")) loginResponse(payload, len);
            break;
        case Frames::kVersionAnswer:
            if (inStep(kVersion, "a version answer") && versionResponse(payload, len))
                updateRequest();
            break;
        case Frames::kUpdateAnswer:
            if (awaited_ != kReady && awaited_ != kTaken) {
                // Called only for its failure: awaited_ is neither value, so inStep ends the
                // upgrade.
                inStep(kReady, "an update answer");
                break;
            }
            updateResponse(payload, len);
            break;
        case Frames::kRebootAnswer:
            if (inStep(kReboot, "a reboot answer")) rebootResponse(payload, len);
            break;
        default:
            break;
    }
}

// awaited_ is cleared whether or not the answer matches, so a second copy of the same answer is
// out of step.
bool XVuzo268Upgrade::inStep(int32_t awaited, const char* what) {
    if (awaited_ == awaited) {
        awaited_ = kNothing;
        return true;
    }
    awaited_ = kNothing;
    outOfStep("vuzo268", what);
    return false;
}

// Returns the frame's size when the write was queued; a negative len or an empty frame from
// Frames::Frame gives -1.
int XVuzo268Upgrade::sendMessages(int cmd, const void* payload, int len) {
    if (len < 0) return -1;
    const std::vector<uint8_t> frame = Frames::Frame(
        static_cast<uint32_t>(cmd), static_cast<const uint8_t*>(payload), static_cast<size_t>(len));
    if (frame.empty()) return -1;
    return XComTask::WriteCallback(frame.data(), static_cast<int>(frame.size()))
               ? static_cast<int>(frame.size())
               : -1;
}

void XVuzo268Upgrade::loginRequest(const std::string& username, const std::string& passwd) {
    // Nothing is sent and WriteCallback has set kStepWait, so the upgrade goes no further on this
    // connection.
    if (username.empty() || passwd.empty()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "username or password is empty.");
        return;
    }
    const std::vector<uint8_t> payload = Frames::LoginPayload(username, passwd);
    // awaited_ is set before the write so that an answer arriving with it is in step; the other
    // request methods do the same.
    awaited_ = kLogin;
    if (sendMessages(static_cast<int>(Frames::kLoginRequest), payload.data(),
                     static_cast<int>(payload.size())) < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "Login request failed.");
    }
}

void XVuzo268Upgrade::loginResponse(const unsigned char* payload, int len) {
    uint32_t result = 0;
    if (!Frames::LoginResult(payload, static_cast<size_t>(len), &result)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 login answer too short: %d bytes.", len);
        return;
    }
    // Result codes not listed here leave the status pending.
    switch (result) {
        case 0:
            XLog::log(XLOG_INFO, __FILE__, __LINE__, "Login successful.");
            versionRequest(7);
            break;
        case 1:
            upgrade_status_.store(UPDATE_LOGIN_ERROR_1);
            break;
        case 2:
            upgrade_status_.store(UPDATE_LOGIN_ERROR_2);
            break;
        case 3:
            upgrade_status_.store(UPDATE_LOGIN_ERROR_3);
            break;
        case kErrorCode:
            upgrade_status_.store(UPDATE_INTERNAL_ERROR);
            break;
        default:
            break;
    }
}

void XVuzo268Upgrade::versionRequest(int value) {
    const std::vector<uint8_t> payload = Frames::VersionPayload(static_cast<uint32_t>(value));
    awaited_ = kVersion;
    if (sendMessages(static_cast<int>(Frames::kVersionRequest), payload.data(),
                     static_cast<int>(payload.size())) < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "Version request failed.");
    }
}

bool XVuzo268Upgrade::versionResponse(const unsigned char* payload, int len) {
    int32_t status = 0;
    if (!Frames::DeviceStatus(payload, static_cast<size_t>(len), &status)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 version answer too short: %d bytes.",
                  len);
        return false;
    }
    // A negative status field fails the version step; the version text is only logged.
    if (status < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "Version ack failed.");
        return false;
    }
    const std::string version = Frames::VersionText(payload, static_cast<size_t>(len));
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "vuzo268 Version: %s", version.c_str());
    return true;
}

void XVuzo268Upgrade::updateRequest() {
    // Keeps the read of packet_size_fields_ inside the listed packets.
    if (packet_index_ < 0 || packet_index_ >= packets_listed_) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "Update request failed.");
        return;
    }
    // The request announces the packet's whole size, not what is left to send of it.
    const std::vector<uint8_t> payload = Frames::UpdatePayload(packet_size_fields_[packet_index_]);
    awaited_ = kReady;
    if (sendMessages(static_cast<int>(Frames::kUpdateRequest), payload.data(),
                     static_cast<int>(payload.size())) < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "Update request failed.");
    }
}

// With result 0, state kReadyForData starts the packet's data, and states 2 and 3 mean the packet
// was taken. Any other state changes nothing. With two packets, the first taken packet leaves
// packet_count_ at 1, so packet 2 is requested; the second leaves 0, so the reboot follows.
void XVuzo268Upgrade::updateResponse(const unsigned char* payload, int len) {
    uint32_t result = 0;
    uint32_t state = 0;
    if (!Frames::UpdateResult(payload, static_cast<size_t>(len), &result, &state)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 update answer too short: %d bytes.",
                  len);
        return;
    }
    if (result == 0) {
        // Ready while a packet's data is awaited, or taken before it went, is out of step.
        const bool taken = state == 2 || state == 3;
        if ((state == kReadyForData || taken) &&
            !inStep(state == kReadyForData ? kReady : kTaken, "an update answer")) {
            return;
        }
        if (state == kReadyForData) {
            next_step_ = kStepData;
            set_timeouts(nullptr, &data_write_timeout_);
            ActivateWrite();
        } else if (taken) {
            // The device took the packet.
            if (packet_count_ <= 0) {
                // upgrade_finished_ is set once the last packet is taken, before the reboot is
                // even answered.
                upgrade_finished_ = 1;
                rebootRequest();
            } else {
                updateRequest();
            }
        }
        return;
    }
    if (result == kTypeMismatch) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "file and device type not match.");
        upgrade_status_.store(UPDATE_TYPE_MISMATCH);
        return;
    }
    // Any other nonzero result leaves the status pending.
    if (result == kErrorCode || (result >= 1 && result <= 7)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 upgrade response error: %d",
                  static_cast<int32_t>(result));
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
    }
}

void XVuzo268Upgrade::rebootRequest() {
    const std::vector<uint8_t> payload = Frames::RebootPayload();
    awaited_ = kReboot;
    if (sendMessages(static_cast<int>(Frames::kRebootRequest), payload.data(),
                     static_cast<int>(payload.size())) < 0) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "reboot request failed.");
    }
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "reboot request successful.");
}

void XVuzo268Upgrade::rebootResponse(const unsigned char* payload, int len) {
    int32_t status = 0;
    if (!Frames::DeviceStatus(payload, static_cast<size_t>(len), &status)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "vuzo268 reboot answer too short: %d bytes.",
                  len);
        return;
    }
    if (status >= 0) {
        // A positive reboot answer still fails unless every packet was counted off and sent_size_
        // equals the packet bytes summed in parseUpgradeFirmware.
        if (packet_count_ > 0 || sent_size_ != firmware_size_) {
            upgrade_status_.store(UPDATE_FAILED);
            return;
        }
        upgrade_status_.store(UPDATE_SUCCESS);
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "reboot response successful.");
    } else {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "reboot ack failed.");
        upgrade_status_.store(UPDATE_FAILED);
    }
}
