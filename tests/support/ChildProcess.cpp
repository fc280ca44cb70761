/*
 * Runs a shell command as a child process whose standard output arrives through a pipe and
 * collects in output_. Reads use poll, so every wait is bounded by a deadline. ReadLineContaining
 * and Wait both pull data through readSome, and scanned_ marks how far lines have been examined so
 * that later calls resume from there. The destructor kills and reaps the child unless Wait already
 * did so. SimulatorProcess starts the simulator this way and takes its port from the first line
 * containing " listening on ".
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kestrine::test {

ChildProcess::ChildProcess(const std::string& command) {
    int pipe_ends[2];
    // O_CLOEXEC keeps both pipe ends out of the executed command. The copy that dup2 makes for
    // stdout does not carry that flag, so stdout survives the exec.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        // The exec prefix makes the shell replace itself, so pid_ is the command's own process and
        // signals reach it.
        const std::string exec = "exec " + command;
        execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
        // This runs only when execl fails, and 127 then becomes the exit status.
        _exit(127);
    }
    // The parent closes its write end so that read sees the end of output once the child closes
    // stdout.
    close(pipe_ends[1]);
    out_ = pipe_ends[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
    if (out_ < 0) return false;
    pollfd watched{out_, POLLIN, 0};
    // A time-out or a poll failure counts as output not yet ended.
    if (poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t count = read(out_, buffer, sizeof(buffer));
    if (count <= 0) return false;
    output_.append(buffer, static_cast<size_t>(count));
    return true;
}

std::string ChildProcess::ReadLineContaining(const std::string& text,
                                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t end = 0;
        // A trailing piece without a newline stays in output_ until more output arrives.
        while ((end = output_.find('\n', scanned_)) != std::string::npos) {
            const std::string line = output_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left)) return "";
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Drains output in 50 ms steps until it ends or the deadline passes.
    while (std::chrono::steady_clock::now() < deadline && readSome(std::chrono::milliseconds(50))) {
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Marks the child as reaped, so the destructor neither kills it nor waits for it again.
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimulatorProcess::SimulatorProcess(const std::string& devsim, const std::string& arguments)
    : process_(devsim + " " + arguments + " --port 0 --seconds 60") {
    const std::string line = process_.ReadLineContaining(" listening on ");
    const size_t fault = line.find(" fault");
    const size_t colon = line.rfind(':', fault);
    if (colon == std::string::npos) return;
    port_ = std::atoi(line.c_str() + colon + 1);
}

}  // namespace kestrine::test
