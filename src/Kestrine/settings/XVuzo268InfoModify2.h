#pragma once

#include <memory>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

namespace kestrine {
class Vuzo268CgiAnswer;
}

// Writes the serial number or the model of a Vuzo268 camera, or reads both, through the
// camera's CGI web interface: one GET per task, answered by an XML document. The camera's
// login comes from the username and password of the ts_NetworkInfo.
class KESTRINE_API XVuzo268InfoModify2 : public XDeviceInfoModify {
public:
    XVuzo268InfoModify2();
    ~XVuzo268InfoModify2() override;

    void set_modify_info(ts_NetworkInfo* info, ModifyOption option) override;
    void ReadCallback(void* data, int len) override;
    void WriteCallback() override;

private:
    void modifySN(void* info, int size);
    void modifyModel(void* info, int size);
    void querySerialNumAndModel(void* info, int size);
    // Puts the request for target into the send buffer when the address is sound.
    void request(const ts_NetworkInfo& info, const std::string& target);

    std::unique_ptr<kestrine::Vuzo268CgiAnswer> answer_;
};
