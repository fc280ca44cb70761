/*
 * Runs the Zynq upgrade as steps that WriteCallback takes from next_step_, each write recording in
 * awaited_ the answer the device owes. ReadCallback gets whole answers from
 * ZynqUpgradeAnswerReader and routes them to authenHandle or upgradeHandle, which check awaited_
 * through inStep and set the next step. The firmware is opened three times: when the connection
 * comes up, for the digest of the upgrade request, and for the transfer in kPieceSize pieces. Once
 * an answer stores a final status, ReadCallback ignores the device.
 */
#include "Kestrine/upgrade/XZynqUpgrade.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Kestrine/platform/RegularFile.h"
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

// Reads of the firmware, for its digest and for the transfer, go in pieces of this size; one
// piece at a time waits in the connection's output buffer.
constexpr size_t kPieceSize = 64 * 1024;

// What the device is to answer next.
enum Awaited : int32_t {
    kNothing = 0,
    kChallenge,   // the authentication request has gone
    kAuthResult,  // the challenge answer has gone
    kAcceptance,  // the upgrade request has gone
    kTransfer,    // firmware pieces are going: progress reports may come
    kCompletion,  // the whole firmware has gone
};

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

// openFirmware checks the file; the local stream closes on return, and later steps open the file
// again. For version 3 and later next_step_ keeps the value it had.
bool XZynqUpgrade::parseUpgradeFirmware() {
    std::ifstream file;
    if (!openFirmware(file)) return false;
    // Older devices know no authentication: the upgrade request comes first.
    if (protocol_version_ < 3) next_step_ = kUpgradeRequest;
    return true;
}

void XZynqUpgrade::ConnectedCallback() {
    XLog::log(XLOG_INFO, __FILE__, __LINE__, "zynq connect successful.");
    // sent_size_ and awaited_ restart on each connection, and the reader drops bytes left from an
    // earlier one.
    firmware_size_ = 0;
    sent_size_ = 0;
    awaited_ = kNothing;
    reader_->Reset();
    const Timeval read_timeout{kReadTimeoutSec, 0};
    set_timeouts(&read_timeout, nullptr);
    if (!parseUpgradeFirmware()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "parse upgrade firmware failed.");
        return;
    }
    ActivateWrite();
}

// Runs when the connection is activated or its buffer drains. Each request step sets awaited_
// before writing so the answer finds it set, then falls to kWait so a drain never sends it twice;
// the firmware step returns early instead.
void XZynqUpgrade::WriteCallback() {
    switch (next_step_) {
        case kAuthRequest: {
            const std::vector<uint8_t> request = Frames::AuthRequest();
            awaited_ = kChallenge;
            XComTask::WriteCallback(request.data(), static_cast<int>(request.size()));
            break;
        }
        case kAuthAnswer:
            awaited_ = kAuthResult;
            authenAnswer();
            break;
        case kUpgradeRequest:
            awaited_ = kAcceptance;
            upgradeRequest();
            break;
        case kFirmware:
            // The step stays while pieces remain: the next goes when this one has drained.
            if (!(firmware_file_.is_open() ? sendPiece() : transFirmware())) next_step_ = kWait;
            return;
        default:
            // The write of the step before has drained; the device has the word.
            return;
    }
    next_step_ = kWait;
}

// A match leaves awaited_ unchanged; the handlers or the next write move it on.
bool XZynqUpgrade::inStep(int awaited, const char* what) {
    if (awaited_ == awaited) return true;
    awaited_ = kNothing;
    outOfStep("zynq", what);
    return false;
}

// Feed returns every complete answer in these bytes. The loop stops at the first answer after the
// status has left UPDATE_PENDING, so later answers of the same read are dropped.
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
        // Once the upgrade has ended nothing the device says changes it.
        if (upgrade_status_.load() != UPDATE_PENDING) return;
        if (answer.command() == Frames::kAuthentication) {
            authenHandle(answer.bytes.data(), answer.size);
        } else {
            upgradeHandle(answer.bytes.data(), answer.size);
        }
    }
}

// Byte 2 set to 0x02 marks a challenge, whose kChallengeSize bytes from byte 3 are kept for
// authenAnswer. Otherwise bytes 2 and 3 form a big-endian code: 0x04 then 0x01 give 0x0401, the
// acceptance. Codes other than 0x0401 and 0x0400 are ignored.
void XZynqUpgrade::authenHandle(const uint8_t* frame, size_t size) {
    if (frame == nullptr || size < 4) return;
    if (frame[2] == 0x02) {
        if (!inStep(kChallenge, "a challenge")) return;
        std::memcpy(authen_challenge_, frame + 3, ZynqUpgradeAnswerReader::kChallengeSize);
        next_step_ = kAuthAnswer;
        ActivateWrite();
        return;
    }
    const int code = frame[2] << 8 | frame[3];
    if (code == 0x0401) {
        if (!inStep(kAuthResult, "an accepted authentication")) return;
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "authen operation successful.");
        next_step_ = kUpgradeRequest;
        ActivateWrite();
    } else if (code == 0x0400) {
        XLog::log(XLOG_WARNING, __FILE__, __LINE__, "zynq device %s refused the authentication.",
                  server_ip_.c_str());
        // A refusal ends the upgrade whatever the step, without inStep.
        upgrade_status_.store(UPDATE_AUTH_FAILED);
    }
}

// Codes are built as in authenHandle. Acceptance moves to the transfer; type mismatch, refusal and
// failure end the upgrade at any step; progress only updates download_progress_.
void XZynqUpgrade::upgradeHandle(const uint8_t* frame, size_t size) {
    if (frame == nullptr || size < 4) return;
    const int code = frame[2] << 8 | frame[3];
    // Only progress and completion frames carry the fifth byte.
    const uint8_t percent = size > 4 ? frame[4] : 0;
    switch (code) {
        case 0x0101:
            if (!inStep(kAcceptance, "an accepted request")) return;
            awaited_ = kTransfer;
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
            // Progress of a firmware not yet asked for means nothing.
            if (awaited_ == kTransfer || awaited_ == kCompletion) download_progress_.store(percent);
            break;
        case 0x1001:
            // A completion at 0 % is no completion.
            if (percent != 0 && inStep(kCompletion, "a completion")) {
                // A completion before the last piece has gone fails inStep, as awaited_ is still
                // kTransfer then.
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

// An empty answer from Frames::AuthAnswer means the challenge answer could not be built, which
// fails the upgrade.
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

// Digests the first firmware_size_ bytes with MD5, keeping the first kHeadSize of them as head. A
// 150000-byte firmware is read as 65536, 65536 and 18928 bytes. Bytes past firmware_size_ are
// neither digested nor sent.
bool XZynqUpgrade::upgradeRequest() {
    // The file passed its checks when the connection came up; it may have gone since.
    std::ifstream file;
    if (kestrine::platform::OpenRegularFile(firmware_path_, file) !=
        kestrine::platform::RegularFileOpen::Opened) {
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
    std::vector<uint8_t> chunk(kPieceSize);
    std::vector<uint8_t> head;
    size_t remaining = static_cast<size_t>(firmware_size_);
    while (remaining > 0) {
        const size_t want = std::min(remaining, chunk.size());
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(file.gcount());
        // An empty read means the file ended early; the check after the loop turns that into a
        // format error.
        if (got == 0) break;
        // head is topped up from each read until full, so this holds whatever kHeadSize is next to
        // kPieceSize.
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

// The member stream stays open between WriteCallbacks, and sent_size_ restarts so the transfer
// counts from byte 0.
bool XZynqUpgrade::transFirmware() {
    if (kestrine::platform::OpenRegularFile(firmware_path_, firmware_file_) !=
        kestrine::platform::RegularFileOpen::Opened) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "cannot open %s again for the transfer.",
                  firmware_path_.c_str());
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    piece_.resize(kPieceSize);
    sent_size_ = 0;
    return sendPiece();
}

bool XZynqUpgrade::sendPiece() {
    // want is what is left of firmware_size_, capped at kPieceSize; nothing left, or a closed
    // file, sends nothing and returns false.
    const auto want =
        static_cast<int32_t>(std::min<int64_t>(firmware_size_ - sent_size_, kPieceSize));
    if (want <= 0 || !firmware_file_.is_open()) return false;
    firmware_file_.read(piece_.data(), want);
    if (firmware_file_.gcount() != want) {
        // The device counts on the announced size: a shorter file would leave it waiting.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "%s is shorter than its %d bytes checked.",
                  firmware_path_.c_str(), firmware_size_);
        firmware_file_.close();
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    sent_size_ += want;
    // awaited_ becomes kCompletion before the last write so the completion that can follow it at
    // once is in step; kWait keeps the next drain from reaching the firmware step again.
    if (sent_size_ == firmware_size_) {
        firmware_file_.close();
        awaited_ = kCompletion;
        next_step_ = kWait;
    }
    return XComTask::WriteCallback(piece_.data(), want);
}
