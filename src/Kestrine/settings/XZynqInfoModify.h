#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

namespace kestrine {
class ZynqAnswerReader;
}

// Changes the settings of a Zynq device and runs its service commands over its binary TCP
// protocol. Devices of protocol version 3 and later are first answered a challenge with the
// authentication key. An accepted change is followed by one save, unless set_save(false) or
// an IP change with variant_flag asked for none.
class KESTRINE_API XZynqInfoModify : public XDeviceInfoModify {
public:
    XZynqInfoModify();
    ~XZynqInfoModify() override;

    void set_save(bool save) { save_ = save; }
    bool is_save() const { return save_; }
    // The 16-byte key of the challenge answer (key and IV); devices are made with
    // ZynqSettingsFrames' default. False, keeping the key, for any other length.
    bool set_authen_key(const std::string& key);

    void set_modify_info(ts_NetworkInfo* info, ModifyOption option) override;
    // The operations without a settings record: NORMAL_MODE, AGING_MODE (four parameter bytes
    // at msg->data), TEST_MODE, GET_DEVICE_INFO, GET_DEVICE_STATE, GET_DEVICE_LOG.
    void other_operation(const ts_CustomSendMsg* msg, ModifyOption option);

    void ReadCallback(void* data, int count) override;
    void WriteCallback() override;

    static constexpr int kReadTimeoutSec = 8;
    // Bytes that answer no outstanding request before the task gives up on the device.
    static constexpr size_t kMaxNoise = 64 * 1024;

private:
    void modifyIP(void* info, int size);
    void modifyMAC(void* info, int size);
    void modifySN(void* info, int size);
    void modifyModel(void* info, int size);
    void modifyName(void* info, int size);
    void modifyProductID(void* info, int size);
    void get_device_info(void* info, int size);
    void save();
    // Answers a challenge or takes the verdict; true when the conversation goes on.
    bool authenHandle(const unsigned char* data, int len);
    void handleAnswer(int count);
    // Counts bytes that answer nothing; past kMaxNoise the task ends (and is gone).
    void ignore(int count);
    static bool infoVerify(const char* text, size_t capacity);

    bool save_ = true;
    std::string authen_key_;
    std::unique_ptr<kestrine::ZynqAnswerReader> reader_;
    // The answer the conversation waits for: a step of the authentication, or the head
    // (command, sub-command) of the request last sent. Every other answer is noise.
    enum class AuthStep { kNone, kChallenge, kVerdict };
    AuthStep auth_step_ = AuthStep::kNone;
    int awaited_command_ = -1;
    int awaited_sub_ = -1;
    size_t noise_ = 0;
};
