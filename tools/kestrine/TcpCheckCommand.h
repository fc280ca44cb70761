#pragma once

#include "Command.h"

namespace kestrine::tool {

// kestrine tcp-check HOST PORT [-W TIMEOUT_MS]: whether a TCP port accepts connections, with the
// library's blocking XTcp.
class TcpCheckCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    std::string host_;
    uint16_t port_ = 0;
    int timeout_ms_ = 2000;
    bool json_ = false;
};

}  // namespace kestrine::tool
