#include "Secret.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrine::tool {

namespace {

// The longest secret any device takes is far below this; a longer line is not a password file.
constexpr size_t kMaxSecret = 4096;

// The signals that may end the tool at the prompt: each gives the terminal its echo back first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

termios saved_terminal{};

void restoreTerminal(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    // The handler is reset already (SA_RESETHAND): the signal ends the tool once this returns.
    raise(signal);
}

// One line from standard input, read byte by byte so that nothing after it is taken. 0: a line;
// 1: the input ended first; 2: the line is too long.
int readLine(std::string* line) {
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 1;
        if (c == '\n') return 0;
        if (line->size() >= kMaxSecret) return 2;
        line->push_back(c);
    }
}

// Asks on the terminal without echo. Echo goes off before the prompt shows, so nothing typed in
// answer to it is echoed; a signal that ends the tool at the prompt leaves the echo on.
bool readPrompted(const std::string& name, std::string* value, std::string* error) {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        *error = std::string("cannot turn off the terminal's echo: ") + std::strerror(errno);
        return false;
    }
    struct sigaction restore {};
    restore.sa_handler = restoreTerminal;
    restore.sa_flags = SA_RESETHAND;
    sigemptyset(&restore.sa_mask);
    struct sigaction previous[std::size(kEndingSignals)] = {};
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous[i]);
        // A signal ignored (nohup) stays ignored.
        if (previous[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &restore, nullptr);
    }
    termios silent = saved_terminal;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ICANON;
    const bool quiet = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    const int echo_error = errno;

    // The person at the terminal sees the prompt even when standard error goes to a file.
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const int prompt_fd = tty >= 0 ? tty : STDERR_FILENO;
    const std::string prompt = name + ": ";
    int outcome = 1;
    std::string line;
    if (quiet) {
        [[maybe_unused]] const ssize_t shown = write(prompt_fd, prompt.data(), prompt.size());
        outcome = readLine(&line);
        // The Enter typed was not echoed either.
        [[maybe_unused]] const ssize_t ended = write(prompt_fd, "\n", 1);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    }
    if (tty >= 0) close(tty);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
    if (!quiet) {
        *error = std::string("cannot turn off the terminal's echo: ") + std::strerror(echo_error);
        return false;
    }
    if (outcome == 2) {
        *error =
            "the " + name + " typed is longer than " + std::to_string(kMaxSecret) + " characters";
        return false;
    }
    if (outcome == 1) {
        *error = "no " + name + " given at the prompt";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *value = line;
    return true;
}

}  // namespace

void Secret::Register(CLI::App* sub, const std::string& help) {
    option_ = sub->add_option(
        "--" + name_, *value_,
        help + " (seen in `ps`; --" + name_ + "-file or " + variable_ + " keep it private)");
    sub->add_option("--" + name_ + "-file", file_,
                    "Read the " + name_ + " from the first line of this file");
}

bool Secret::Resolve(bool wanted, std::string* error) {
    if (!value_->empty() || (option_ != nullptr && option_->count() > 0)) return true;
    if (!file_.empty()) {
        std::ifstream file(file_);
        if (!file) {
            *error = "cannot read --" + name_ + "-file " + file_ + ": " + std::strerror(errno);
            return false;
        }
        std::string line;
        std::getline(file, line);
        if (line.size() > kMaxSecret) {
            *error = "--" + name_ + "-file " + file_ + ": first line too long";
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        *value_ = line;
        return true;
    }
    const char* from_environment = std::getenv(variable_.c_str());
    if (from_environment != nullptr && *from_environment != '\0') {
        *value_ = from_environment;
        return true;
    }
    if (!wanted) return true;
    if (isatty(STDIN_FILENO) == 0) {
        // Sending an empty one instead would pass for a wrong password at the device.
        *error = "no " + name_ + " for the login: give --" + name_ + "-file FILE or " + variable_ +
                 " (or --" + name_ +
                 ", '' for an empty one); standard input is not a terminal "
                 "to ask on";
        return false;
    }
    return readPrompted(name_, value_, error);
}

}  // namespace kestrine::tool
