#pragma once

#include <memory>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

namespace kestrine {
class RV1109Answer;
}

// Changes the wired network settings of an RV1109 device (address, mask, gateway, DNS, MAC) or
// logs in to it, through the device's HTTP command interface: a JSON command in a form-encoded
// POST, a JSON answer. The credentials of the envelope are the task's (set_username,
// set_passwd); the device's address and HTTP port are set with set_server_ip/set_server_port.
class KESTRINE_API XRV1109InfoModify : public XDeviceInfoModify {
public:
    XRV1109InfoModify();
    ~XRV1109InfoModify() override;

    void set_modify_info(ts_NetworkInfo* info, ModifyOption option) override;
    void ReadCallback(void* data, int len) override;
    void WriteCallback() override;

private:
    void modifyIP(void* info, int size);
    void modifyMAC(void* info, int size);
    void signIn(void* info, int size);
    // Writes the header and form prefix for a document of json_len bytes to out (the send
    // buffer) and returns their length; -1 when the whole request would not fit the buffer.
    int msgHead(void* info, int json_len, char* out);
    // Puts the envelope and the document into the send buffer.
    void wrap(ts_NetworkInfo* info, const std::string& document);

    std::unique_ptr<kestrine::RV1109Answer> answer_;
};
