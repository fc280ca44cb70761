#pragma once

#include <string>

#include "Command.h"

namespace kestrine::tool {

// kestrine usb list: one pass of the USB search, a row per device found.
// kestrine usb set-serial PATH SERIAL: a new serial number for the UVC camera at PATH.
class UsbCommand : public Command {
public:
    CLI::App* Register(CLI::App& app) override;
    int Run(const GlobalOptions& options) override;

private:
    int list();
    int setSerial();

    CLI::App* list_ = nullptr;
    CLI::App* set_serial_ = nullptr;
    bool json_ = false;
    std::string path_;
    std::string serial_;
};

}  // namespace kestrine::tool
