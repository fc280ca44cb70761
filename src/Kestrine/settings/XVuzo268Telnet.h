#pragma once

#include <cstdint>
#include <memory>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

namespace kestrine {
class TelnetPromptScanner;
}

// Logs in to a Vuzo268 camera's telnet service and types one command line (to select the
// camera's model); reports success when the camera's output names "mcu_mode.txt". Every send
// answers a prompt; the strings go out exactly as the host gave them, line ends included.
class KESTRINE_API XVuzo268Telnet : public XDeviceInfoModify {
public:
    XVuzo268Telnet();
    ~XVuzo268Telnet() override;

    // This task's own callback; the base's is not used.
    void set_cb(ModifyRspCallback cb, void* user) {
        telnet_cb_ = cb;
        telnet_user_data_ = user;
    }
    int telnet_option() const { return telnet_option_; }

    void set_modify_info(ts_NetworkInfo* info, ModifyOption option) override;
    void ReadCallback(void* data, int len) override;
    void WriteCallback() override;

    // Lines typed in one conversation before a device that keeps prompting is given up on.
    static constexpr int kMaxLines = 16;

private:
    void sendUsername();
    void sendPasswd();
    void sendSelectModelInfo();
    void sendText(const char* text, size_t capacity);

    ModifyRspCallback telnet_cb_ = nullptr;
    void* telnet_user_data_ = nullptr;
    int32_t telnet_option_ = -1;
    int lines_sent_ = 0;
    char login_name_[128];
    char login_passwd_[128];
    char model_cmd_[128];
    std::unique_ptr<kestrine::TelnetPromptScanner> prompts_;
};
