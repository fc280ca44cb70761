#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kestrine::test {

// The other end of a TCP connection for tests: listens on 127.0.0.1 on a port of the kernel's
// choosing, accepts one connection at a time and exchanges bytes with blocking calls bounded by
// time-outs.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    uint16_t port() const { return port_; }

    // Accepts the next connection; false when none came in time.
    bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends all bytes on the accepted connection.
    bool Send(const std::string& bytes);
    // Receives until `count` bytes came, the peer closed, or the time-out passed.
    std::string Receive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the other side closed the connection within the time-out (data read on the way
    // is discarded).
    bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the accepted connection (the client sees end of stream).
    void CloseConnection();
    // Closes the connection with a reset (the client sees an error).
    void ResetConnection();
    // Stops listening, so that connects to port() are refused.
    void CloseListener();

    // Reads and discards everything the client sends, on a thread of its own, until it closes.
    void StartDraining();
    size_t drained() const { return drained_.load(); }
    // Waits for the draining thread to see the end of the stream.
    bool WaitDrainedToClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    int connection() const { return conn_; }

private:
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
    std::thread drainer_;
    std::atomic<size_t> drained_{0};
    std::atomic<bool> drain_closed_{false};
};

}  // namespace kestrine::test
