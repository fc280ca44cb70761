#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace kestrine::tool {

// Exit statuses of the tool.
enum ExitStatus {
    kExitOk = 0,
    kExitFailed = 1,         // the operation ran and failed, or found nothing
    kExitUsage = 2,          // bad arguments, unknown host, nothing to run
    kExitRefused = 3,        // set: the device refused the request (a device error)
    kExitNotAuthorised = 4,  // set: the device refused the login or key
    kExitUnreachable = 5,    // set: no connection to the device
    kExitInterrupted = 130,  // stopped by Ctrl-C, as shells report a SIGINT
};

// Options that every command sees.
struct GlobalOptions {
    bool verbose = false;  // library records down to debug level on standard error
    std::string log_dir;   // write glog files under this directory (its "log" subdirectory)
    int workers = 2;       // worker threads of the library's pool
};

// One subcommand of the tool. Each command lives in a unit of its own and is listed once in
// Commands.cpp.
class Command {
public:
    virtual ~Command() = default;
    // Adds the subcommand with its options to the application.
    virtual CLI::App* Register(CLI::App& app) = 0;
    // Runs the command after a successful parse; returns an ExitStatus.
    virtual int Run(const GlobalOptions& options) = 0;
};

std::vector<std::unique_ptr<Command>> MakeCommands();

// Where commands print their results. The library writes low-level diagnostics to standard
// output; while a command runs those go elsewhere, so results stay clean for scripts.
FILE* Out();
// Moves the library's standard output to `diagnostics` (a descriptor it takes over: standard
// error, a file or /dev/null) and keeps the real one for Out().
void SeparateResults(int diagnostics);

// Prints a JSON document, indented, on the results' stream.
void PrintJson(const Json::Value& document);

// Starts the library's worker pool once per process.
void EnsurePool(const GlobalOptions& options);

}  // namespace kestrine::tool
