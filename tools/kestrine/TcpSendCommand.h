#pragma once

#include "Command.h"

namespace kestrine::tool {

// kestrine tcp-send HOST PORT TEXT: sends a text over a TCP task of the library's pool and
// prints what the peer answers.
class TcpSendCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    std::string host_;
    uint16_t port_ = 0;
    std::string text_;
    int timeout_ms_ = 2000;
    bool json_ = false;
};

}  // namespace kestrine::tool
