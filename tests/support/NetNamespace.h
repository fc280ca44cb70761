#pragma once

#include <string>
#include <vector>

namespace kestrine::test {

// A private network namespace made for one test: created empty (only a loopback), configured
// with `ip` commands, removed again by the destructor. Nothing in it reaches this machine's own
// interfaces.
class NetNamespace {
public:
    // name_hint keeps namespaces of parallel tests apart (the process id is added).
    explicit NetNamespace(const std::string& name_hint);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return name_; }
    bool ok() const { return ok_; }

    // Runs `ip <args>` inside the namespace; false (and a test failure) when it fails.
    bool Ip(const std::string& args);
    // Runs a shell command inside the namespace.
    bool Run(const std::string& command);
    // Creates a veth pair: `here` in this namespace with an address, `there` in other.
    bool Veth(const std::string& here, const std::string& address, NetNamespace& other,
              const std::string& there, const std::string& other_address);

    // Moves the calling thread into the namespace; sockets it creates from then on live there.
    void Enter();
    // Moves the calling thread back into the namespace it came from.
    void Leave();

private:
    std::string name_;
    bool ok_ = false;
    int original_ = -1;
};

// Runs a shell command; its exit status.
int RunCommand(const std::string& command);

}  // namespace kestrine::test
