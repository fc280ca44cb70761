/*
 * Changes a Zynq device's settings and runs its service commands. set_modify_info checks a
 * settings record and passes the option to dispatchModify, which runs the handler registered in
 * the constructor; each handler builds a frame with ZynqSettingsFrames and stores it with
 * setRequest. other_operation stores the frame of a service command directly. WriteCallback first
 * sends the authentication request while send_state_ is 0; later it records the stored frame's
 * command and sub-command as the awaited answer and sends the frame. ReadCallback collects pieces
 * with ZynqAnswerReader, and handleAnswer matches each complete answer: authentication steps go to
 * authenHandle, and the awaited answer either triggers one save or is reported, after which the
 * connection closes.
 */
#include "Kestrine/settings/XZynqInfoModify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/settings/SettingsText.h"
#include "Kestrine/settings/ZynqAnswerReader.h"
#include "Kestrine/settings/ZynqSettingsFrames.h"

using kestrine::SettingsText;
using kestrine::ZynqAnswerReader;
using Frames = kestrine::ZynqSettingsFrames;

namespace {

ts_ModifyRspMsg response(int type, int result, const unsigned char* data) {
    ts_ModifyRspMsg rsp{};
    rsp.type = type;
    rsp.result = result;
    rsp.data = data;
    return rsp;
}

}  // namespace

// Sets the base's read time-out to 8 seconds and registers a handler for each of seven options.
// DEVICE_REBOOT and the service modes have no handler here and are built in set_modify_info or
// other_operation.
XZynqInfoModify::XZynqInfoModify()
    : authen_key_(Frames::kDefaultAuthKey), reader_(std::make_unique<ZynqAnswerReader>()) {
    read_timeout_sec_ = kReadTimeoutSec;
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifyIP), MODIFY_IP);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifyMAC), MODIFY_MAC);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifySN), MODIFY_SN);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifyModel), MODIFY_MODEL);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifyName), MODIFY_NAME);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::get_device_info),
                        GET_DEVICE_INFO);
    registerModifyEvent(static_cast<ModifyHandler>(&XZynqInfoModify::modifyProductID),
                        MODIFY_PRODUCT_ID);
}

XZynqInfoModify::~XZynqInfoModify() = default;

// Any length but 16 is refused and the current key stays; e.g. a 15-character key returns false.
bool XZynqInfoModify::set_authen_key(const std::string& key) {
    if (key.size() != Frames::kKeySize) return false;
    authen_key_ = key;
    return true;
}

// Reads the field through SettingsText::Field with its buffer size, then accepts it only if IsIpv4
// does.
bool XZynqInfoModify::infoVerify(const char* text, size_t capacity) {
    return SettingsText::IsIpv4(SettingsText::Field(text, capacity));
}

void XZynqInfoModify::set_modify_info(ts_NetworkInfo* info, ModifyOption option) {
    // A null record or an option outside 0..kMaxModifyOption is dropped without a request.
    if (info == nullptr || option < 0 || option > kMaxModifyOption) return;
    // Only the address change sends addresses: a reboot or a query is not refused for an empty
    // DNS field.
    const std::pair<const char*, const char*> addresses[] = {{"ip", info->ip},
                                                             {"netmask", info->netmask},
                                                             {"gateway", info->gateway},
                                                             {"dns1", info->dns1},
                                                             {"dns2", info->dns2}};
    for (const auto& [name, field] : addresses) {
        // The first field that fails is refused by name, checking in the order ip, netmask,
        // gateway, dns1, dns2, and nothing is dispatched; e.g. an invalid dns2 refuses the whole
        // address change.
        if (option == MODIFY_IP && !infoVerify(field, sizeof(info->ip))) {
            XLog::log(XLOG_ERROR, __FILE__, __LINE__, "network param error.");
            refuseField(name, SettingsText::Field(field, sizeof(info->ip)), "an IPv4 address");
            return;
        }
    }
    // A nonzero variant_flag clears save_, so handleAnswer reports the accepted change without a
    // save. save_ stays false for later tasks on this object until set_save(true).
    if (option == MODIFY_IP && info->variant_flag != 0) save_ = false;
    dispatchModify(info, option);
    // Reboot has no registered handler, so its frame 95 59 01 01 is stored here, after
    // dispatchModify.
    if (option == DEVICE_REBOOT) {
        const std::vector<uint8_t> request = Frames::Reboot();
        setRequest(request.data(), static_cast<int>(request.size()));
    }
}

void XZynqInfoModify::other_operation(const ts_CustomSendMsg* msg, ModifyOption option) {
    if (option < 0 || option > kMaxModifyOption) return;
    // Clears the buffer, length and refusal before choosing, so a request left from an earlier
    // call is not sent with this one.
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    option_ = option;
    refusal_.clear();
    std::vector<uint8_t> request;
    switch (option) {
        case NORMAL_MODE:
            request = Frames::NormalMode();
            break;
        case TEST_MODE:
            request = Frames::TestMode();
            break;
        case GET_DEVICE_INFO:
            request = Frames::GetDeviceInfo();
            break;
        case GET_DEVICE_STATE:
            request = Frames::GetDeviceState();
            break;
        case GET_DEVICE_LOG:
            request = Frames::GetDeviceLog();
            break;
        case AGING_MODE:
            // Four parameter bytes are read: without them there is nothing to send.
            if (msg != nullptr && msg->data != nullptr) {
                request = Frames::AgingMode(msg->data);
            } else {
                refuse("aging mode needs its four parameter bytes");
            }
            break;
        default:
            break;
    }
    // With no aging parameters, or an option not listed, request stays empty and nothing is
    // stored, leaving send_len_ at 0.
    if (!request.empty()) setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifyIP(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // set_modify_info has already checked every field with IsIpv4, so a parse failure here just
    // returns with no request stored.
    uint8_t addresses[5][4] = {};
    const char* fields[5] = {record->ip, record->netmask, record->gateway, record->dns1,
                             record->dns2};
    for (int i = 0; i < 5; ++i) {
        if (!SettingsText::ParseIpv4(SettingsText::Field(fields[i], sizeof(record->ip)),
                                     addresses[i])) {
            return;
        }
    }
    // Only the low byte of ip_mode is sent; e.g. ip_mode 0x101 sends mode 0x01.
    const std::vector<uint8_t> request =
        Frames::Network(static_cast<uint8_t>(record->ip_mode & 0xFF), addresses[0], addresses[1],
                        addresses[2], addresses[3], addresses[4]);
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifyMAC(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    uint8_t mac[6] = {};
    // The format wanted is the one named in the refusal, e.g. 00-1A-2B-3C-4D-5E; anything else is
    // refused before a frame is built.
    if (!SettingsText::ParseMac(SettingsText::Field(record->mac), mac)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "zynq error mac format.");
        refuseField("mac", SettingsText::Field(record->mac),
                    "six upper-case hexadecimal pairs joined by '-'");
        return;
    }
    const std::vector<uint8_t> request = Frames::Mac(mac);
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifySN(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // e.g. "AB12" fails the 9-to-32 rule; a 9-character serial gives a 13-byte frame: the 3-byte
    // head, 9 characters and a zero.
    const std::string serial = SettingsText::Field(record->serial_num);
    if (!Frames::IsSerialNumber(serial)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "zynq sn format error.");
        refuseField("serial_num", serial, "9 to 32 letters and digits");
        return;
    }
    const std::vector<uint8_t> request = Frames::SerialNumber(serial);
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifyName(void* info, int /*size*/) {
    // The name travels in the serial number field.
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // Frames::Name copies exactly 32 bytes from serial_num as they lie, zeros included, with no
    // format check.
    const std::vector<uint8_t> request =
        Frames::Name(reinterpret_cast<const uint8_t*>(record->serial_num));
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifyModel(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // The model is not checked; e.g. "X" gives 95 28 14, 'X', a zero and eight more zeros.
    const std::vector<uint8_t> request = Frames::Model(SettingsText::Field(record->model));
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::modifyProductID(void* info, int /*size*/) {
    const auto* record = static_cast<const ts_NetworkInfo*>(info);
    // atoi without its undefined overflow: the low 32 bits of the number.
    const long id = std::strtol(SettingsText::Field(record->product_id).c_str(), nullptr, 10);
    const std::vector<uint8_t> request = Frames::ProductId(static_cast<uint32_t>(id));
    setRequest(request.data(), static_cast<int>(request.size()));
}

void XZynqInfoModify::get_device_info(void* /*info*/, int /*size*/) {
    const std::vector<uint8_t> request = Frames::GetDeviceInfo();
    setRequest(request.data(), static_cast<int>(request.size()));
}

// Called from handleAnswer after an accepted change. The frame 95 59 02 01 goes out at once, but
// only when setRequest accepts it.
void XZynqInfoModify::save() {
    const std::vector<uint8_t> request = Frames::Save();
    if (setRequest(request.data(), static_cast<int>(request.size()))) sendAgain();
}

void XZynqInfoModify::WriteCallback() {
    // Sends 95 27 01 ahead of the stored request and expects the challenge next; authenHandle
    // sends the stored request only after an accepted verdict.
    if (send_state_ == 0) {
        send_state_ = -1;
        auth_step_ = AuthStep::kChallenge;
        const std::vector<uint8_t> request = Frames::AuthRequest();
        XComTask::WriteCallback(request.data(), static_cast<int>(request.size()));
        return;
    }
    // Bytes 1 and 2 of the stored frame are its command and sub-command; e.g. 95 28 10 makes 28 10
    // the only answer handleAnswer accepts.
    if (send_state_ == 1 && send_len_ >= 3) {
        awaited_command_ = send_buf_[1];
        awaited_sub_ = send_buf_[2];
    }
    sendPending();
}

void XZynqInfoModify::ReadCallback(void* data, int count) {
    if (data == nullptr || count < 1) return;
    const ZynqAnswerReader::Status status =
        reader_->Feed(static_cast<const uint8_t*>(data), static_cast<size_t>(count));
    // A partial answer waits for the next piece. A piece that is not part of any answer counts as
    // noise.
    if (status == ZynqAnswerReader::Status::kNeedMore) return;
    if (status == ZynqAnswerReader::Status::kCorrupt) {
        ignore(count);
        return;
    }
    // Only logged: the answer is still handled with its first kCapacity bytes.
    if (reader_->truncated()) {
        XLog::log(XLOG_WARNING, __FILE__, __LINE__,
                  "zynq answer from %s longer than %zu bytes; the rest is dropped.",
                  server_ip_.c_str(), ZynqAnswerReader::kCapacity);
    }
    handleAnswer(count);
}

void XZynqInfoModify::ignore(int count) {
    // Only the first piece of noise is logged. noise_ only grows, so noise from all answers of the
    // task adds up toward kMaxNoise.
    if (noise_ == 0) {
        XLog::log(XLOG_WARNING, __FILE__, __LINE__,
                  "zynq device %s sent %d bytes that answer no request; ignored.",
                  server_ip_.c_str(), count);
    }
    noise_ += static_cast<size_t>(count);
    // Past 65536 bytes fail ends the task, so nothing may touch members after it.
    if (noise_ > kMaxNoise) {
        fail("the device sent " + std::to_string(noise_) + " bytes that answer no request");
    }
}

void XZynqInfoModify::handleAnswer(int count) {
    const unsigned char* frame = reader_->frame();
    const uint8_t command = reader_->command();
    const uint8_t sub = reader_->sub_command();
    if (command == Frames::kAuthentication) {
        // Only the challenge, then the verdict, of an authentication under way.
        const bool expected = (auth_step_ == AuthStep::kChallenge && sub == 0x02) ||
                              (auth_step_ == AuthStep::kVerdict && sub == 0x04);
        if (!expected) {
            ignore(count);
            return;
        }
        // A challenge moves the step to kVerdict and the verdict ends it with kNone, so any later
        // 27 answer is noise.
        auth_step_ = sub == 0x02 ? AuthStep::kVerdict : AuthStep::kNone;
        authenHandle(frame, static_cast<int>(reader_->size()));
        return;
    }
    // awaited values of -1 never equal a byte, so every non-authentication answer is noise until
    // WriteCallback records a request.
    if (command != awaited_command_ || sub != awaited_sub_) {
        // Not the answer of the request sent (nor any answer at all): never a result.
        ignore(count);
        return;
    }
    // Cleared before the report, so a repeated copy of this answer counts as noise.
    awaited_command_ = awaited_sub_ = -1;
    const int status = reader_->status();
    ts_ModifyRspMsg rsp{};
    if (status == 1) {
        // Only the sub-command is tested, so 59 01 and 59 02 answers take this branch too, like
        // the 28 01/02/04 queries and 59 80. They are reported as type 2 with data at offset 8,
        // which reads as zeros past a short answer. A save's own answer therefore never triggers
        // another save.
        if (sub == 0x01 || sub == 0x02 || sub == 0x04 || sub == 0x80) {
            rsp = response(2, 1, frame + ZynqAnswerReader::kDataOffset);
        } else if (save_) {
            // One save per task: an accepted change is kept by the device only once saved.
            save_ = false;
            save();
            return;
        } else {
            rsp = response(0, 1, nullptr);
        }
    } else if (status == 2) {
        rsp = response(2, 0, nullptr);
    } else {
        // status 2 was handled above; any other status byte is passed through as the result, with
        // type 0.
        rsp = response(0, status, nullptr);
    }
    report(rsp);
    // The request is answered and nothing else is awaited: the conversation is over.
    Close();
}

bool XZynqInfoModify::authenHandle(const unsigned char* data, int len) {
    if (data == nullptr || len < 3) return false;
    // challenge() is the 8 to 16 bytes after 95 27 02, as the reader's check ensures. The answer
    // bypasses the stored request and goes straight to XComTask::WriteCallback.
    if (data[2] == 0x02) {
        const std::vector<uint8_t> answer =
            Frames::AuthAnswer(reader_->challenge(), reader_->challenge_size(), authen_key_);
        if (answer.empty()) {
            std::printf("AES_set_encrypt_key error!\n");
            std::fflush(stdout);
            return false;
        }
        return XComTask::WriteCallback(answer.data(), static_cast<int>(answer.size()));
    }
    // A verdict of 1 accepts the key. sendAgain then sends the request stored by set_modify_info
    // or other_operation.
    if (data[2] == 0x04 && len >= 4) {
        if (data[3] != 1) {
            XLog::log(XLOG_WARNING, __FILE__, __LINE__,
                      "zynq device %s refused the authentication.", server_ip_.c_str());
            // Nothing will follow: waiting out the read time-out would only hide the refusal.
            fail("not authorised: the device refused the authentication key");
            return false;
        }
        sendAgain();
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "authen operation successful.");
        return true;
    }
    return false;
}
