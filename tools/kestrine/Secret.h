#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kestrine::tool {

// A password or key that need not stand on the command line, where `ps` shows them to every user
// of the machine. Taken, in this order, from --NAME, from the first line of --NAME-file, from
// the environment variable, or, when still missing and wanted, from a prompt on the terminal.
class Secret {
public:
    // Fills *value; name: "password" or "zynq-key"; variable: the environment variable.
    Secret(std::string* value, std::string name, std::string variable)
        : value_(value), name_(std::move(name)), variable_(std::move(variable)) {}

    // Adds --NAME and --NAME-file.
    void Register(CLI::App* sub, const std::string& help);
    // Fills the value from the first source that has one (--NAME '' gives an empty one). When
    // `wanted` and none has, asks on the terminal without echo. False, with *error saying why,
    // when the file cannot be read, or a wanted value has no source: standard input is no
    // terminal, or the prompt got no line.
    bool Resolve(bool wanted, std::string* error);

private:
    std::string* value_;
    std::string name_;
    std::string variable_;
    std::string file_;
    CLI::Option* option_ = nullptr;
};

}  // namespace kestrine::tool
