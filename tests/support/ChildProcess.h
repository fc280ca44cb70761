#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kestrine::test {

// A shell command run as a child process whose standard output the test reads line by line
// (standard error is discarded). The child is killed with the object if it still runs.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& command);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads lines until one contains `text`, the output ends or the time-out passes; returns that
    // line ("" when none came). Every line read is kept in output().
    std::string ReadLineContaining(const std::string& text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Signal(int signal);
    // Reads the rest of the output and waits for the exit, bounded by the time-out (the child is
    // killed then); the exit status, or -1 when the child did not exit normally.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    const std::string& output() const { return output_; }

private:
    // Reads what is there within the time-out; false at the end of the output.
    bool readSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    size_t scanned_ = 0;
};

// A kestrine-devsim simulator on 127.0.0.1 and a free port, as a child process; `arguments`
// follow the executable, and "--port 0 --seconds 60" is added.
class SimulatorProcess {
public:
    SimulatorProcess(const std::string& devsim, const std::string& arguments);
    // The port of the "... listening on ADDRESS:PORT ..." line; 0 when it did not start.
    int port() const { return port_; }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace kestrine::test
