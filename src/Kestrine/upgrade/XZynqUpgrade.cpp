#include "Kestrine/upgrade/XZynqUpgrade.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/settings/ZynqSettingsFrames.h"
#include "Kestrine/upgrade/ZynqUpgradeAnswerReader.h"
#include "Kestrine/upgrade/ZynqUpgradeFrames.h"

using kestrine::ZynqUpgradeAnswerReader;
using kestrine::ZynqUpgradeFrames;
using Frames = kestrine::ZynqSettingsFrames;

namespace {

enum Step : int32_t {
    kWait = -1,
    kAuthRequest = 0,
    kAuthAnswer = 1,
    kUpgradeRequest = 2,
    kFirmware = 3,
};

// Reads of the firmware for its digest go in pieces of this size.
constexpr size_t kDigestChunk = 64 * 1024;

}  // namespace

XZynqUpgrade::XZynqUpgrade()
    : authen_key_(Frames::kDefaultAuthKey), reader_(std::make_unique<ZynqUpgradeAnswerReader>()) {}

XZynqUpgrade::~XZynqUpgrade() {
    // No callback may reach the reader once it is gone.
    endUpgrade();
}

bool XZynqUpgrade::set_authen_key(const std::string& key) {
    if (key.size() != Frames::kKeySize) return false;
    authen_key_ = key;
    return true;
}

bool XZynqUpgrade::parseUpgradeFirmware() {
    std::ifstream file;
    if (!openFirmware(file)) return false;
    // Older devices know no authentication: the upgrade request comes first.
    if (protocol_version_ < 3) next_step_ = kUpgradeRequest;
    return true;
}

void XZynqUpgrade::ConnectedCallback() {
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "zynq connect successful.");
    firmware_size_ = 0;
    sent_size_ = 0;
    reader_->Reset();
    const Timeval read_timeout{kReadTimeoutSec, 0};
    set_timeouts(&read_timeout, nullptr);
    if (!parseUpgradeFirmware()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "parse upgrade firmware failed.");
        return;
    }
    ActivateWrite();
}

void XZynqUpgrade::WriteCallback() {
    switch (next_step_) {
        case kAuthRequest: {
            const std::vector<uint8_t> request = Frames::AuthRequest();
            XComTask::WriteCallback(request.data(), static_cast<int>(request.size()));
            break;
        }
        case kAuthAnswer:
            authenAnswer();
            break;
        case kUpgradeRequest:
            upgradeRequest();
            break;
        case kFirmware:
            transFirmware();
            break;
        default:
            // The write of the step before has drained; the device has the word.
            return;
    }
    next_step_ = kWait;
}

void XZynqUpgrade::ReadCallback(void* data, int count) {
    if (data == nullptr || count < 1) return;
    const uint64_t skipped_before = reader_->skipped();
    const std::vector<ZynqUpgradeAnswerReader::Answer> answers =
        reader_->Feed(static_cast<const uint8_t*>(data), static_cast<size_t>(count));
    if (reader_->skipped() != skipped_before) {
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "zynq device %s sent %llu bytes of no frame.",
                  server_ip_.c_str(),
                  static_cast<unsigned long long>(reader_->skipped() - skipped_before));
    }
    for (const ZynqUpgradeAnswerReader::Answer& answer : answers) {
        if (answer.command() == Frames::kAuthentication) {
            authenHandle(answer.bytes.data(), answer.size);
        } else {
            upgradeHandle(answer.bytes.data(), answer.size);
        }
    }
}

void XZynqUpgrade::authenHandle(const uint8_t* frame, size_t size) {
    if (frame == nullptr || size < 4) return;
    if (frame[2] == 0x02) {
        std::memcpy(authen_challenge_, frame + 3, ZynqUpgradeAnswerReader::kChallengeSize);
        next_step_ = kAuthAnswer;
        ActivateWrite();
        return;
    }
    const int code = frame[2] << 8 | frame[3];
    if (code == 0x0401) {
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "authen operation successful.");
        next_step_ = kUpgradeRequest;
        ActivateWrite();
    } else if (code == 0x0400) {
        XLog::log(XLOG_WARNING, __FILE__, __LINE__, "zynq device %s refused the authentication.",
                  server_ip_.c_str());
        upgrade_status_.store(UPDATE_AUTH_FAILED);
    }
}

void XZynqUpgrade::upgradeHandle(const uint8_t* frame, size_t size) {
    if (frame == nullptr || size < 4) return;
    const int code = frame[2] << 8 | frame[3];
    // Only progress and completion frames carry the fifth byte.
    const uint8_t percent = size > 4 ? frame[4] : 0;
    switch (code) {
        case 0x0101:
            next_step_ = kFirmware;
            ActivateWrite();
            break;
        case 0x0102:
            upgrade_status_.store(UPDATE_TYPE_MISMATCH);
            break;
        case 0x0103:
            upgrade_status_.store(UPDATE_REFUSED);
            break;
        case 0x1000:
            download_progress_.store(percent);
            break;
        case 0x1001:
            // A completion at 0 % is no completion.
            if (percent != 0) {
                upgrade_finished_ = 1;
                upgrade_status_.store(UPDATE_SUCCESS);
                download_progress_.store(percent);
            }
            break;
        case 0x1002:
            XLog::log(XLOG_ERROR, __FILE__, __LINE__, "zynq device %s failed the upgrade.",
                      server_ip_.c_str());
            upgrade_status_.store(UPDATE_FAILED);
            break;
        default:
            break;
    }
}

bool XZynqUpgrade::authenAnswer() {
    const std::vector<uint8_t> answer =
        Frames::AuthAnswer(authen_challenge_, ZynqUpgradeAnswerReader::kChallengeSize, authen_key_);
    if (answer.empty()) {
        std::printf("AES_set_encrypt_key error!\n");
        std::fflush(stdout);
        upgrade_status_.store(UPDATE_FAILED);
        return false;
    }
    return XComTask::WriteCallback(answer.data(), static_cast<int>(answer.size()));
}

bool XZynqUpgrade::upgradeRequest() {
    // The file passed its checks when the connection came up; it may have gone since.
    std::ifstream file(firmware_path_, std::ios::binary);
    if (!file.is_open()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "cannot open %s again for the upgrade request.",
                  firmware_path_.c_str());
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    std::vector<uint8_t> chunk(kDigestChunk);
    std::vector<uint8_t> head;
    size_t remaining = static_cast<size_t>(firmware_size_);
    while (remaining > 0) {
        const size_t want = std::min(remaining, chunk.size());
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(file.gcount());
        if (got == 0) break;
        if (head.size() < ZynqUpgradeFrames::kHeadSize) {
            const size_t more = std::min(got, ZynqUpgradeFrames::kHeadSize - head.size());
            head.insert(head.end(), chunk.begin(), chunk.begin() + static_cast<long>(more));
        }
        if (EVP_DigestUpdate(context.get(), chunk.data(), got) != 1) {
            upgrade_status_.store(UPDATE_INTERNAL_ERROR);
            return false;
        }
        remaining -= got;
    }
    if (remaining > 0) {
        // A digest of part of the file would only make the device refuse it later.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s is shorter than its %d bytes checked.",
                  firmware_path_.c_str(), firmware_size_);
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1 ||
        digest_size != ZynqUpgradeFrames::kDigestSize) {
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    const std::vector<uint8_t> request = ZynqUpgradeFrames::UpgradeRequest(
        static_cast<uint32_t>(firmware_size_), digest, head.data(), head.size());
    return XComTask::WriteCallback(request.data(), static_cast<int>(request.size()));
}

bool XZynqUpgrade::transFirmware() {
    std::ifstream file(firmware_path_, std::ios::binary);
    if (!file.is_open()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "cannot open %s again for the transfer.",
                  firmware_path_.c_str());
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    std::vector<char> firmware;
    try {
        firmware.resize(static_cast<size_t>(firmware_size_));
    } catch (const std::bad_alloc&) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "no memory for a firmware of %d bytes.",
                  firmware_size_);
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    file.read(firmware.data(), static_cast<std::streamsize>(firmware.size()));
    if (static_cast<size_t>(file.gcount()) != firmware.size()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s is shorter than its %d bytes checked.",
                  firmware_path_.c_str(), firmware_size_);
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    // One write: the connection's output buffer paces the transfer.
    return XComTask::WriteCallback(firmware.data(), firmware_size_);
}
