#pragma once

#include <map>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XServiceClient.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

// Changes the IP settings or the MAC address of a Vuzo268 camera by one UDP broadcast in which
// the camera is named by its present MAC address; each answer is reported. After Start the task
// owns itself and deletes itself 4 seconds after the last datagram.
class KESTRINE_API XVuzo268InfoModify : public XServiceClient {
public:
    typedef void (XVuzo268InfoModify::*ModifyHandler)(void* info, int size);

    XVuzo268InfoModify();
    ~XVuzo268InfoModify() override;
    // Copies take the configuration and the prepared packet, never the running endpoint.
    XVuzo268InfoModify(const XVuzo268InfoModify& other) = default;
    XVuzo268InfoModify& operator=(const XVuzo268InfoModify& other) = default;

    void set_cb(ModifyRspCallback cb, void* user) {
        cb_ = cb;
        user_data_ = user;
    }
    int option() const { return option_; }
    bool alt_port() const { return alt_port_; }

    void set_modify_info(ts_NetworkInfo* info, ModifyOption option);
    // Why the last preparation refused its packet ("" when it did not), naming the record's
    // field first; nothing is broadcast then.
    const std::string& refusal() const { return refusal_; }

    void WriteCallback() override;
    void ReadCallback(void* data, int len) override;

    static constexpr int kSendBufferSize = 128;
    static constexpr int kSendAttempts = 5;

protected:
    unsigned char send_buf_[kSendBufferSize] = {};
    int send_len_ = 0;
    bool alt_port_ = false;
    std::map<ModifyOption, ModifyHandler> modify_events_;
    int option_ = -1;
    ModifyRspCallback cb_ = nullptr;
    void* user_data_ = nullptr;
    std::string refusal_;

private:
    // The first registration of an option wins.
    void registerModifyEvent(ModifyHandler handler, ModifyOption option);
    void modifyIP(void* info, int size);
    void modifyMAC(void* info, int size);
    // False when a field is unsound; *reason then names it.
    static bool infoVerify(const void* info, std::string* reason);
};
