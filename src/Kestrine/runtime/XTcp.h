#pragma once

#include <cstdint>
#include <string>

#include "Kestrine/KestrineApi.h"

// A plain blocking IPv4 TCP socket, for hosts that want one instead of the event-driven tasks.
// A value type: copies share the socket, and nothing closes it but Close. Diagnostics go to
// standard output.
class KESTRINE_API XTcp {
public:
    // Creates a stream socket into sock and returns it; -1 on failure.
    int Open();
    // Binds all local addresses at `port` and listens (creating the socket first if needed).
    bool Bind(uint16_t port);
    // Accepts one connection; an object whose sock is 0 when none was accepted.
    XTcp Accept();
    // Connects to a dotted address within timeout_ms; the socket is blocking again on success.
    // On failure the socket stays open and non-blocking.
    bool Connect(const char* ip, uint16_t port, int timeout_ms);
    // Sends all `count` bytes unless a send fails; the number sent. Never raises SIGPIPE.
    int Send(const void* data, int count);
    // What the system's receive returns: bytes, 0 at end of stream, negative on error.
    int Recv(void* buf, int size);
    bool SetBlock(bool block);
    void Close();

    int sock = 0;       // below 1: none
    uint16_t port = 0;  // the peer's, filled by Accept
    char ip[16] = {};   // the peer's, filled by Accept
};

// The first IPv4 address of a host name as dotted text; empty when it does not resolve.
KESTRINE_API std::string GetIpByHost(std::string host);
