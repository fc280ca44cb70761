#pragma once

#include "Command.h"

namespace kestrine::tool {

// kestrine ping HOST [-c COUNT] [-W SECONDS]: ICMP echo with the library's XPing, as iputils
// prints it: one line per reply as it comes, then the statistics. Exit status 0 when a reply
// came, 1 when none did, 2 when the host is unknown or no route leads to it.
class PingCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    std::string host_;
    int count_ = 4;
    double timeout_s_ = 1.0;
    bool json_ = false;
};

}  // namespace kestrine::tool
