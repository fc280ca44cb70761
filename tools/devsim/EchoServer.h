#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "DeviceServer.h"

namespace kestrine::devsim {

// A TCP peer that sends back every byte it receives, on an event loop of its own. It records how
// many bytes it echoed.
class EchoServer : public DeviceServer {
public:
    EchoServer() : DeviceServer(DeviceFault::None) {}
    ~EchoServer() override { Stop(); }

    uint64_t echoed() const { return echoed_.load(); }

protected:
    void OnOpen(uint64_t /*id*/) override {}
    void OnData(uint64_t id, std::string& input) override {
        echoed_ += input.size();
        Send(id, input);
        input.clear();
    }

private:
    std::atomic<uint64_t> echoed_{0};
};

}  // namespace kestrine::devsim
