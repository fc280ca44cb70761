/*
 * Test helpers for running shell commands and building socket addresses. Capture reads a command's
 * whole standard output through a pipe and turns the wait status into an exit code. Ipv4Address
 * fills a sockaddr_in with the port in network byte order.
 */
#include "support/Command.h"

#include <arpa/inet.h>
#include <sys/wait.h>

#include <cstdio>

namespace kestrine::test {

CommandOutput Capture(const std::string& command) {
    CommandOutput out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.text.append(buf, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit code, so it reports -1.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

sockaddr_in Ipv4Address(const std::string& ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

}  // namespace kestrine::test
