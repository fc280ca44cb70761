#pragma once

#include "Command.h"

namespace kestrine::tool {

// kestrine usb list: one pass of the USB search, a row per device found.
class UsbCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    CLI::App* list_ = nullptr;
    bool json_ = false;
};

}  // namespace kestrine::tool
