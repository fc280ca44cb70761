#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "DeviceServer.h"
#include "HttpRequestReader.h"

namespace kestrine::devsim {

// A Vuzo268 camera's CGI web interface: GET /cgi/sys_set?Group=DeviceInfo&SerialNum=... or
// &Model=..., and GET /cgi/sys_get?Group=DeviceInfo, authorised by a header line
// "rem_password=<password>; SU=<user>;", answered by an XML page.
class Vuzo268CgiDevice : public DeviceServer {
public:
    struct Options {
        std::string username = "admin";
        std::string password;
        std::string serial_num = "VZ268000001";
        std::string model = "VZ-268";
        DeviceFault fault = DeviceFault::None;
    };

    struct Exchange {
        HttpRequest request;
        bool authorised = false;
        std::string answer;  // the XML sent; empty when none
    };

    explicit Vuzo268CgiDevice(Options options);
    ~Vuzo268CgiDevice() override;

    std::vector<Exchange> exchanges() const;
    bool WaitForExchanges(size_t count, std::chrono::milliseconds timeout) const;
    std::string serial_num() const;
    std::string model() const;

    // The XML pages of the camera.
    static std::string ResultPage(const char* result);
    static std::string InfoPage(const std::string& serial_num, const std::string& model);
    // The user and password of a login line; false when the line is not one.
    static bool ParseLogin(const std::string& line, std::string* user, std::string* password);

private:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;
    // The page for a request target, applying a change; the HTTP status in *status.
    std::string handle(const std::string& target, int* status);

    Options options_;  // serial_num and model under mutex_
    std::vector<Exchange> exchanges_;
};

}  // namespace kestrine::devsim
