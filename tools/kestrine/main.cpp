#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Command.h"
#include "Kestrine/Version.h"
#include "Kestrine/runtime/XLog.h"

namespace {

// Above every level: the library's records are dropped.
constexpr XLogLevel kNoRecords = static_cast<XLogLevel>(XLOG_FATAL + 1);

// glog's colours only for a person at a terminal who has not asked for none.
bool colours() { return isatty(STDERR_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr; }

// The library's records and low-level diagnostics stay off the terminal unless asked for (-v):
// they would break the progress board. With --log-dir the records go to glog files under
// DIR/log and the diagnostics to DIR/log/diagnostics.txt. The directory is made absolute
// instead of changing to it, so that the command's own relative paths (firmware, device lists)
// still resolve from where it was started. Returns the logging to shut down at the end and
// sets *diagnostics to the descriptor the library's standard output goes to.
std::unique_ptr<XLog> setUpLogging(const kestrine::tool::GlobalOptions& options,
                                   const char* program, int* diagnostics) {
    *diagnostics = options.verbose ? dup(STDERR_FILENO) : -1;
    std::string folder;
    if (!options.log_dir.empty()) {
        std::error_code error;
        const std::filesystem::path path =
            std::filesystem::absolute(std::filesystem::path(options.log_dir) / "log", error);
        if (error) {
            std::fprintf(stderr, "kestrine: cannot use log directory %s\n",
                         options.log_dir.c_str());
        } else if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "kestrine: cannot create %s/log\n", options.log_dir.c_str());
        } else {
            folder = path.string() + "/";
        }
    }
    if (*diagnostics < 0 && !folder.empty()) {
        *diagnostics = open((folder + "diagnostics.txt").c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (*diagnostics < 0) *diagnostics = open("/dev/null", O_WRONLY | O_CLOEXEC);

    if (folder.empty() && !options.verbose) {
        XLog::set_log_level(kNoRecords);
        return nullptr;
    }
    XLog::set_log_level(options.verbose ? XLOG_DEBUG : XLOG_INFO);
    if (!folder.empty()) {
        XLog::Init(program, folder.c_str());
        // Files only, unless -v asked for the records on the terminal too.
        if (!options.verbose) FLAGS_stderrthreshold = google::NUM_SEVERITIES;
    } else {
        google::InitGoogleLogging(program);
        FLAGS_logtostderr = true;
    }
    FLAGS_colorlogtostderr = colours();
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
            int diagnostics = -1;
            auto log = setUpLogging(options, argv[0], &diagnostics);
            kestrine::tool::SeparateResults(diagnostics);
            const int status = command->Run(options);
            std::fflush(kestrine::tool::Out());
            return status;
        }
    }
    std::printf("%s", app.help().c_str());
    return kestrine::tool::kExitUsage;
}
