#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Command.h"
#include "Kestrine/Version.h"
#include "Kestrine/runtime/XLog.h"

namespace {

// Library records: errors only on standard error unless asked for more; with --log-dir, glog
// files under DIR/log. The directory is made absolute instead of changing to it, so that the
// command's own relative paths (firmware, device lists) still resolve from where it was started.
std::unique_ptr<XLog> setUpLogging(const kestrine::tool::GlobalOptions& options,
                                   const char* program) {
    XLog::set_log_level(options.verbose ? XLOG_DEBUG : XLOG_ERROR);
    if (options.log_dir.empty()) return nullptr;
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::absolute(std::filesystem::path(options.log_dir) / "log", error);
    if (error) {
        std::fprintf(stderr, "kestrine: cannot use log directory %s\n", options.log_dir.c_str());
        return nullptr;
    }
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "kestrine: cannot create %s/log\n", options.log_dir.c_str());
        return nullptr;
    }
    XLog::Init(program, (folder.string() + "/").c_str());
    return std::make_unique<XLog>();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "kestrine: finds, configures, upgrades and controls network cameras, network control "
        "keyboards and USB devices"};
    app.set_version_flag("--version", std::string("kestrine ") + KESTRINE_VERSION);
    app.require_subcommand(0, 1);

    kestrine::tool::GlobalOptions options;
    app.add_flag("-v,--verbose", options.verbose, "Show the library's debug records");
    app.add_option("--log-dir", options.log_dir, "Write log files under DIR/log")
        ->check(CLI::ExistingDirectory);
    app.add_option("--workers", options.workers, "Worker threads for device conversations")
        ->check(CLI::Range(1, 64));

    auto commands = kestrine::tool::MakeCommands();
    std::vector<std::pair<CLI::App*, kestrine::tool::Command*>> registered;
    for (auto& command : commands) registered.emplace_back(command->Register(app), command.get());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kestrine::tool::kExitUsage;
    }

    for (auto& [sub, command] : registered) {
        if (sub->parsed()) {
            auto log = setUpLogging(options, argv[0]);
            kestrine::tool::SeparateResults();
            const int status = command->Run(options);
            std::fflush(kestrine::tool::Out());
            return status;
        }
    }
    std::printf("%s", app.help().c_str());
    return kestrine::tool::kExitUsage;
}
