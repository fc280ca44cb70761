#include "Kestrine/upgrade/XRV1109Upgrade.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

#include "Kestrine/platform/RegularFile.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/RV1109UpgradeReader.h"
#include "Kestrine/upgrade/RV1109UpgradeRequests.h"

using kestrine::RV1109UpgradeAnswer;

namespace {

// The steps of next_step_.
constexpr int32_t kStepUpdateCommand = 0;
constexpr int32_t kStepUploadHeader = 1;
constexpr int32_t kStepUploadBody = 2;
constexpr int32_t kStepStatusPoll = 3;
constexpr int32_t kStepReboot = 4;
constexpr int32_t kStepWait = -1;

// The pauses the device is used to: a short one before each request and each piece of the
// upload, and about a second between status polls while it writes the firmware.
constexpr int kStepPauseMs = 10;
constexpr int kFirstPollPauseMs = 10;
constexpr int kPollPauseMs = 1000;

// The device has minutes to take the update command; the upload has no time limit (the
// connection paces it); after it, a status answer comes about a second after each poll.
constexpr Timeval kConversationTimeout{420, 0};
constexpr Timeval kStatusTimeout{3, 0};

// The result code with which the device refuses an upgrade.
constexpr int kRejected = -38;
// UpdateStatus once the firmware is written.
constexpr int kUpdateWritten = 2;
// The device's progress is compared every seventh status answer.
constexpr int32_t kPollsBetweenStallChecks = 5;

void printLine(const std::string& text) { std::cout << text << std::endl; }

}  // namespace

XRV1109Upgrade::XRV1109Upgrade() : reader_(std::make_unique<kestrine::RV1109UpgradeReader>()) {}

XRV1109Upgrade::~XRV1109Upgrade() {
    // No callback or pause may run a step on the members below once they go.
    endUpgrade();
}

bool XRV1109Upgrade::parseUpgradeFirmware() {
    std::ifstream file;
    return openFirmware(file);
}

int XRV1109Upgrade::getFileSize(const std::string& path) {
    if (path.empty()) return 0;
    std::ifstream file;
    if (kestrine::platform::OpenRegularFile(path, file, std::ios::ate) !=
        kestrine::platform::RegularFileOpen::Opened) {
        printLine("open firmware file failed.");
        return 0;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int>(size);
}

void XRV1109Upgrade::getPacketHead(std::string& head) {
    head = kestrine::RV1109PartHead(kestrine::RV1109FirmwareName(firmware_path_));
}

void XRV1109Upgrade::getPacketEnd(std::string& end) { end = kestrine::RV1109PartEnd(); }

int XRV1109Upgrade::getPacketHeadSize() {
    std::string head;
    getPacketHead(head);
    return static_cast<int>(head.size());
}

int XRV1109Upgrade::getPacketEndSize() {
    std::string end;
    getPacketEnd(end);
    return static_cast<int>(end.size());
}

std::string XRV1109Upgrade::host() const { return server_ip_ + ":" + std::to_string(server_port_); }

void XRV1109Upgrade::ConnectedCallback() {
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "rv1109 connect successful.");
    firmware_size_ = 0;
    sent_size_ = 0;
    set_timeouts(&kConversationTimeout, &kConversationTimeout);
    if (!parseUpgradeFirmware()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "parse upgrade firmware failed.");
        next_step_ = kStepWait;
        return;
    }
    ActivateWrite();
}

void XRV1109Upgrade::WriteCallback() {
    // Also called each time a write has left; only a step to take waits for its pause.
    if (next_step_ < kStepUpdateCommand || next_step_ > kStepReboot) return;
    pause(kStepPauseMs, [this] { runStep(); });
}

void XRV1109Upgrade::runStep() {
    switch (next_step_) {
        case kStepUpdateCommand:
            next_step_ = kStepWait;
            startUpgradeReq();
            break;
        case kStepUploadHeader:
            next_step_ = kStepUploadBody;
            sendUpgradePacketInfo();
            break;
        case kStepUploadBody: {
            // The step stays: the next piece goes when this one has left.
            const int count = upgrade();
            if (count >= 0) {
                sent_size_ += count;
                updateProgress();
            }
            break;
        }
        case kStepStatusPoll:
            next_step_ = kStepWait;
            progressReq();
            break;
        case kStepReboot:
            next_step_ = kStepWait;
            rebootReq();
            break;
        default:
            break;
    }
}

void XRV1109Upgrade::fail(UpdateState status) {
    next_step_ = kStepWait;
    upgrade_status_.store(status);
}

void XRV1109Upgrade::await(int kind) { awaited_ = kind; }

bool XRV1109Upgrade::inStep(const RV1109UpgradeAnswer& answer) {
    // A device may say more than it is asked, but an answer counts only for the request it
    // answers: one that skips a step would report a firmware it never received.
    if (awaited_ >= 0 && static_cast<int>(answer.kind) == awaited_) {
        awaited_ = -1;
        return true;
    }
    awaited_ = -1;
    outOfStep("rv1109", "an answer");
    return false;
}

void XRV1109Upgrade::startUpgradeReq() {
    const int size = getFileSize(firmware_path_);
    if (size <= 0) {
        printLine("file size <= 0.");
        fail(UPDATE_FORMAT_ERROR);
        return;
    }
    const std::string request =
        kestrine::RV1109UpdateFileRequest(host(), username(), passwd(), size);
    await(static_cast<int>(RV1109UpgradeAnswer::Kind::UpdateFile));
    WriteCallback(request.data(), static_cast<int>(request.size()));
}

void XRV1109Upgrade::sendUpgradePacketInfo() {
    const int size = getFileSize(firmware_path_);
    const int64_t total = static_cast<int64_t>(size) + getPacketHeadSize() + getPacketEndSize();
    // The header promises the body's length; a file that is gone or empty cannot keep it.
    if (size <= 0 || total > std::numeric_limits<int32_t>::max()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "rv1109 firmware %s cannot be read again.",
                  firmware_path_.c_str());
        fail(UPDATE_FORMAT_ERROR);
        return;
    }
    upload_size_ = size;
    const std::string header = kestrine::RV1109UploadHeader(host(), total);
    WriteCallback(header.data(), static_cast<int>(header.size()));
}

int XRV1109Upgrade::upgrade() {
    const size_t end_size = static_cast<size_t>(getPacketEndSize());
    size_t used = 0;
    size_t wanted = 0;
    if (upload_started_ == 0) {
        upload_started_ = 1;
        if (firmware_path_.empty()) {
            fail(UPDATE_NO_FIRMWARE_PATH);
            return -1;
        }
        if (kestrine::platform::OpenRegularFile(firmware_path_, firmware_file_, std::ios::ate) !=
            kestrine::platform::RegularFileOpen::Opened) {
            printLine("open firmware file failed.");
            fail(UPDATE_FORMAT_ERROR);
            return -1;
        }
        // The body must carry exactly what the header announced.
        const std::streamoff size = firmware_file_.tellg();
        firmware_file_.seekg(0);
        if (size < upload_size_ || !firmware_file_) {
            XLog::log(XLOG_ERROR, __FILE__, __LINE__, "rv1109 firmware %s has shrunk.",
                      firmware_path_.c_str());
            fail(UPDATE_FORMAT_ERROR);
            return -1;
        }
        firmware_size_ = upload_size_;
        remaining_size_ = upload_size_;
        packet_buf_.reset(new (std::nothrow) char[kestrine::kRV1109ChunkSize + end_size]);
        if (!packet_buf_) {
            fail(UPDATE_INTERNAL_ERROR);
            return -1;
        }
        std::string head;
        getPacketHead(head);
        if (head.size() >= kestrine::kRV1109ChunkSize) {
            fail(UPDATE_FORMAT_ERROR);
            return -1;
        }
        std::copy(head.begin(), head.end(), packet_buf_.get());
        used = head.size();
        wanted = std::min(kestrine::kRV1109ChunkSize - used, static_cast<size_t>(remaining_size_));
    } else {
        if (!packet_buf_) return -1;
        wanted = std::min(kestrine::kRV1109ChunkSize, static_cast<size_t>(remaining_size_));
    }
    const bool first = used > 0;
    const int32_t remaining_before = remaining_size_;

    firmware_file_.read(packet_buf_.get() + used, static_cast<std::streamsize>(wanted));
    const auto count = static_cast<int32_t>(firmware_file_.gcount());
    if (static_cast<size_t>(count) != wanted) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "rv1109 firmware %s cannot be read.",
                  firmware_path_.c_str());
        fail(UPDATE_FORMAT_ERROR);
        return -1;
    }
    remaining_size_ -= count;
    used += static_cast<size_t>(count);
    if (first || remaining_before != count) {
        WriteCallback(packet_buf_.get(), static_cast<int>(used));
        return count;
    }

    // The last piece carries the closing boundary; from here on the device answers within
    // seconds.
    std::string end;
    getPacketEnd(end);
    std::copy(end.begin(), end.end(), packet_buf_.get() + used);
    used += end.size();
    await(static_cast<int>(RV1109UpgradeAnswer::Kind::Upload));
    WriteCallback(packet_buf_.get(), static_cast<int>(used));
    set_timeouts(&kStatusTimeout, nullptr);
    next_step_ = kStepWait;
    return count;
}

void XRV1109Upgrade::progressReq() {
    const std::string request = kestrine::RV1109StatusRequest(host(), username(), passwd());
    await(static_cast<int>(RV1109UpgradeAnswer::Kind::Status));
    WriteCallback(request.data(), static_cast<int>(request.size()));
}

void XRV1109Upgrade::rebootReq() {
    const std::string request = kestrine::RV1109RebootRequest(host(), username(), passwd());
    await(static_cast<int>(RV1109UpgradeAnswer::Kind::Reboot));
    WriteCallback(request.data(), static_cast<int>(request.size()));
}

void XRV1109Upgrade::ReadCallback(void* data, int len) {
    messageHandle(static_cast<const char*>(data), len);
}

void XRV1109Upgrade::messageHandle(const char* data, int len) {
    if (data == nullptr || len <= 0) return;
    for (const RV1109UpgradeAnswer& answer : reader_->Feed(data, static_cast<size_t>(len))) {
        answerHandle(answer);
    }
}

void XRV1109Upgrade::answerHandle(const RV1109UpgradeAnswer& answer) {
    // Once the upgrade has ended nothing the device says changes it.
    if (upgrade_status_.load() != UPDATE_PENDING) return;
    if (answer.result == kRejected) {
        device_result_.store(answer.result);
        upgrade_status_.store(UPDATE_DEVICE_REJECTED);
        return;
    }
    // A bare document has no status line; a response refused in its status line carries no
    // success, whatever its body says.
    if (answer.http_status != 0 && (answer.http_status < 200 || answer.http_status > 299)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "rv1109 device %s answered with HTTP %d.",
                  server_ip_.c_str(), answer.http_status);
        fail(UPDATE_FAILED);
        return;
    }
    // A refused update command (wrong login, say) will never be followed by anything: waiting
    // for the time-out would report the refusal minutes later as a time-out.
    if (answer.result != 0 && answer.kind == RV1109UpgradeAnswer::Kind::UpdateFile &&
        awaited_ == static_cast<int>(RV1109UpgradeAnswer::Kind::UpdateFile)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "rv1109 device %s refused the update: %d.",
                  server_ip_.c_str(), answer.result);
        device_result_.store(answer.result);
        fail(UPDATE_REFUSED);
        endConnection();
        return;
    }
    // Other failure codes, during the transfer, leave the decision to the time-out in force.
    if (answer.result != 0) return;
    if (answer.kind == RV1109UpgradeAnswer::Kind::Other || !inStep(answer)) return;
    switch (answer.kind) {
        case RV1109UpgradeAnswer::Kind::UpdateFile:
            // The upload takes as long as it takes: the connection paces it.
            set_timeouts(nullptr, nullptr);
            next_step_ = kStepUploadHeader;
            ActivateWrite();
            break;
        case RV1109UpgradeAnswer::Kind::Upload:
            pause(kFirstPollPauseMs, [this] {
                next_step_ = kStepStatusPoll;
                ActivateWrite();
            });
            break;
        case RV1109UpgradeAnswer::Kind::Status: {
            if (progressStalled(answer.progress)) {
                // Nothing more is sent: the read time-out ends the upgrade.
                printLine("progress: " + std::to_string(answer.progress));
                break;
            }
            const int32_t next =
                answer.update_status == kUpdateWritten ? kStepReboot : kStepStatusPoll;
            pause(kPollPauseMs, [this, next] {
                next_step_ = next;
                ActivateWrite();
            });
            break;
        }
        case RV1109UpgradeAnswer::Kind::Reboot:
            if (upload_size_ <= 0 || sent_size_ != upload_size_) {
                fail(UPDATE_FAILED);
                break;
            }
            printLine("reboot device successful.");
            upgrade_finished_ = 1;
            upgrade_status_.store(UPDATE_SUCCESS);
            break;
        case RV1109UpgradeAnswer::Kind::Other:
            break;
    }
}

bool XRV1109Upgrade::progressStalled(int progress) {
    const int32_t polls = status_polls_++;
    if (polls <= kPollsBetweenStallChecks) return false;
    if (progress == last_progress_) return true;
    last_progress_ = progress;
    status_polls_ = 0;
    return false;
}
