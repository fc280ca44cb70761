#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "DeviceServer.h"
#include "HttpRequestReader.h"

namespace kestrine::devsim {

// An RV1109 device's HTTP command interface: POST /cmdparse with the form fields ReqUserName,
// ReqUserPwd and CmdData (a JSON command), answered by a JSON document. Connections stay open
// for further requests.
class RV1109HttpDevice : public DeviceServer {
public:
    struct Options {
        std::string username = "admin";
        std::string password = "admin";
        DeviceFault fault = DeviceFault::None;
    };

    // One command as the device understood it.
    struct Command {
        HttpRequest request;
        std::string user;      // ReqUserName
        std::string password;  // ReqUserPwd
        std::string cmd_data;  // CmdData, the JSON text
        std::string cmd;       // its "Cmd"
        int result = -1;       // the nResult answered; -1 when nothing was answered
    };

    // nResult values of the device.
    static constexpr int kOk = 0;
    static constexpr int kBadCommand = 1;
    static constexpr int kAuthFailed = 2;

    explicit RV1109HttpDevice(Options options);
    ~RV1109HttpDevice() override;

    std::vector<Command> commands() const;
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;

    // The answer's JSON (compact) to a command document, as the device builds it: the command's
    // name with "Req" turned into "Asw" and Content.nResult.
    static std::string BuildAnswer(const std::string& cmd, int result);
    // Splits a form body into its three fields; false when they are not there in order.
    static bool SplitForm(const std::string& body, std::string* user, std::string* password,
                          std::string* cmd_data);
    // Checks a command document and answers it: the nResult for it.
    int Execute(const std::string& cmd_data, std::string* cmd) const;

private:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

    Options options_;
    std::vector<Command> commands_;  // under mutex_
};

}  // namespace kestrine::devsim
