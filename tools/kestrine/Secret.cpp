#include "Secret.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace kestrine::tool {

namespace {

// The longest secret any device takes is far below this; a longer line is not a password file.
constexpr size_t kMaxSecret = 4096;

bool readPrompted(const std::string& name, std::string* value) {
    std::fprintf(stderr, "%s: ", name.c_str());
    std::fflush(stderr);
    termios saved{};
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    if (got) *value = line;
    return got;
}

}  // namespace

void Secret::Register(CLI::App* sub, const std::string& help) {
    sub->add_option(
        "--" + name_, *value_,
        help + " (seen in `ps`; --" + name_ + "-file or " + variable_ + " keep it private)");
    sub->add_option("--" + name_ + "-file", file_,
                    "Read the " + name_ + " from the first line of this file");
}

bool Secret::Resolve(bool prompt, std::string* error) {
    if (!value_->empty()) return true;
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
    if (prompt && isatty(STDIN_FILENO) != 0) readPrompted(name_, value_);
    return true;
}

}  // namespace kestrine::tool
