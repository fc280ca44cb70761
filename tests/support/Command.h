#pragma once

#include <netinet/in.h>

#include <string>

namespace kestrine::test {

// What a shell command printed on standard output, and its exit status (-1 when it did not
// exit normally).
struct CommandOutput {
    int status = -1;
    std::string text;
};

// Runs a shell command, standard error discarded.
CommandOutput Capture(const std::string& command);

// An IPv4 socket address from dotted text and a port.
sockaddr_in Ipv4Address(const std::string& ip, uint16_t port);

}  // namespace kestrine::test
