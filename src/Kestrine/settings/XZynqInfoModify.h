#pragma once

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
    void handleAnswer();
    static bool infoVerify(const char* text, size_t capacity);

    bool save_ = true;
    std::string authen_key_;
    std::unique_ptr<kestrine::ZynqAnswerReader> reader_;
};
