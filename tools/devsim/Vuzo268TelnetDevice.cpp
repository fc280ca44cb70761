/*
 * Runs a login state machine for each connection of the simulated camera's telnet service, driven
 * by DeviceServer's callbacks. OnOpen puts a connection in Login and sends the negotiation bytes
 * and the login prompt. OnData takes whole lines off the buffered input with TakeLine, records
 * each as a Step under the server's lock, and moves the connection from Login to Password to
 * Shell, or back to Login after a wrong password. The per-connection maps are used only on the
 * loop thread, while tests read steps_ through steps() and WaitForSteps.
 */
#include "Vuzo268TelnetDevice.h"

#include <utility>

namespace kestrine::devsim {

namespace {

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, as the camera's telnetd opens.
const char kNegotiation[] = "\xff\xfb\x01\xff\xfb\x03";
const char kGarbage[] = "\xff\xfb\x00\x00\x1b[2J\x01\x7f\xfe Wel\x00come";

}  // namespace

Vuzo268TelnetDevice::Vuzo268TelnetDevice(Options options)
    : DeviceServer(options.fault), options_(std::move(options)) {}

Vuzo268TelnetDevice::~Vuzo268TelnetDevice() { Stop(); }

std::vector<Vuzo268TelnetDevice::Step> Vuzo268TelnetDevice::steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

bool Vuzo268TelnetDevice::WaitForSteps(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return steps_.size() >= count; }, timeout);
}

// Example: "root\r\nipc" gives line "root" and leaves "ipc". "a\rb" gives "a" and leaves "b".
// "root\r" returns false and leaves the input untouched.
bool Vuzo268TelnetDevice::TakeLine(std::string& input, std::string* line) {
    const size_t end = input.find_first_of("\r\n");
    if (end == std::string::npos) return false;
    size_t length = 1;
    if (input[end] == '\r') {
        // CR LF and CR NUL are one line end; a CR alone at the end may still get its partner.
        if (end + 1 == input.size()) return false;
        if (input[end + 1] == '\n' || input[end + 1] == '\0') length = 2;
    }
    *line = input.substr(0, end);
    input.erase(0, end + length);
    return true;
}

void Vuzo268TelnetDevice::OnOpen(uint64_t id) {
    states_[id] = State::Login;
    // The state is still set under Silence, so the connection has its map entry, but nothing is
    // sent.
    if (fault() == DeviceFault::Silence) return;
    // The length-taking constructor drops the array's terminating zero.
    Send(id, std::string(kNegotiation, sizeof(kNegotiation) - 1) + kLoginPrompt);
}

void Vuzo268TelnetDevice::OnData(uint64_t id, std::string& input) {
    if (fault() == DeviceFault::Silence) return;
    std::string line;
    // At most 64 lines are handled per call; any further complete lines stay in input.
    for (int pass = 0; pass < 64 && TakeLine(input, &line); ++pass) {
        State& state = states_[id];
        const State was = state;
        static const char* const kPromptNames[] = {"login", "password", "shell"};
        // The step is labelled with the state before the line is handled, so a wrong password is
        // still recorded as "password". kPromptNames follows the enum's order.
        Record([&] { steps_.push_back({kPromptNames[static_cast<int>(was)], line}); });
        switch (was) {
            case State::Login:
                users_[id] = line;
                state = State::Password;
                Send(id, kPasswordPrompt);
                break;
            case State::Password:
                // CloseEarly closes as soon as the password line is read, without answering, and
                // returns because this connection's entries are gone.
                if (fault() == DeviceFault::CloseEarly) {
                    states_.erase(id);
                    users_.erase(id);
                    Close(id);
                    return;
                }
                if (fault() == DeviceFault::RefuseAuth || users_[id] != options_.username ||
                    line != options_.password) {
                    // As login(1) does: three failures and the connection ends.
                    if (++failures_[id] >= kMaxFailures) {
                        Send(id, kIncorrect);
                        states_.erase(id);
                        users_.erase(id);
                        failures_.erase(id);
                        Close(id);
                        return;
                    }
                    state = State::Login;
                    Send(id, std::string(kIncorrect) + kLoginPrompt);
                } else if (fault() == DeviceFault::Garbage) {
                    state = State::Shell;
                    Send(id, std::string(kGarbage, sizeof(kGarbage) - 1));
                } else {
                    state = State::Shell;
                    Send(id, kBanner);
                }
                break;
            case State::Shell:
                // The line must equal the configured command exactly; under WrongStatus that
                // command prints the failure output instead.
                if (line == options_.command && fault() != DeviceFault::WrongStatus) {
                    Send(id, kModeOutput);
                } else if (line == options_.command) {
                    Send(id, kFailedOutput);
                } else {
                    Send(id, "sh: command not found\r\n# ");
                }
                break;
        }
    }
}

}  // namespace kestrine::devsim
