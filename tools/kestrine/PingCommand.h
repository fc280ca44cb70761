#pragma once

#include "Command.h"

namespace kestrine::tool {

// kestrine ping HOST [-c COUNT] [-W TIMEOUT_MS]: ICMP echo with the library's XPing, one line per
// reply and the statistics at the end. Succeeds when at least one reply came.
class PingCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    std::string host_;
    int count_ = 4;
    int timeout_ms_ = 1000;
};

}  // namespace kestrine::tool
