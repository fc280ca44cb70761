#pragma once

#include <string>
#include <vector>

namespace kestrine::platform {

// The machine's serial ports: tty devices that hang on a parent device (a USB adapter, a UART),
// which leaves out virtual consoles and pseudo-terminals. Read from udev.
class SerialPorts {
public:
    struct Port {
        std::string name;         // kernel name, e.g. ttyUSB0
        std::string path;         // the node to open, /dev/<name>
        std::string description;  // the parent's product text, or empty
    };

    // Ports ordered by name; empty when udev cannot be read.
    static std::vector<Port> List();
};

}  // namespace kestrine::platform
