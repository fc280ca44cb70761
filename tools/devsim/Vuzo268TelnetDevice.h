#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// A Vuzo268 camera's telnet service: "ipc login: ", "Password: ", a "Welcome" banner and a
// shell prompt; the configured command prints a line naming "mcu_mode.txt". Input is taken a
// line at a time (ended by CR LF, LF, CR NUL or CR), as a terminal's line discipline does.
class Vuzo268TelnetDevice : public DeviceServer {
public:
    struct Options {
        std::string username = "root";
        std::string password = "ipc";
        std::string command = "select_model VZ-268";
        DeviceFault fault = DeviceFault::None;
    };

    // What the camera printed and what it then read, in order.
    struct Step {
        std::string prompt;  // the prompt the line answered: "login", "password" or "shell"
        std::string line;    // the line read, without its end
    };

    static constexpr char kLoginPrompt[] = "\r\nipc login: ";
    static constexpr char kPasswordPrompt[] = "Password: ";
    static constexpr char kBanner[] = "\r\n\r\nWelcome to IPC\r\n# ";
    static constexpr char kModeOutput[] = "model selected: /mnt/mtd/mcu_mode.txt written\r\n# ";
    static constexpr char kFailedOutput[] = "select_model: failed\r\n# ";
    static constexpr char kIncorrect[] = "\r\nLogin incorrect\r\n";
    static constexpr int kMaxFailures = 3;

    explicit Vuzo268TelnetDevice(Options options);
    ~Vuzo268TelnetDevice() override;

    std::vector<Step> steps() const;
    bool WaitForSteps(size_t count, std::chrono::milliseconds timeout) const;

    // Takes one line off the front of the input; false while no line end has come.
    static bool TakeLine(std::string& input, std::string* line);

private:
    enum class State { Login, Password, Shell };
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

    Options options_;
    std::map<uint64_t, State> states_;  // loop thread only
    std::map<uint64_t, std::string> users_;
    std::map<uint64_t, int> failures_;
    std::vector<Step> steps_;  // under mutex_
};

}  // namespace kestrine::devsim
