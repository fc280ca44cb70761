/*
 * Builds the list of subcommands and holds the output helpers they share. Results are printed on
 * Out(), which is stdout until SeparateResults succeeds. It saves a duplicate of the real standard
 * output for results and then points descriptor 1 at the diagnostics descriptor, so the library's
 * own stdout writes land there. PrintJson writes through Out(), and EnsurePool starts the pool
 * once.
 */
#include <json/json.h>
#include <unistd.h>

#include "CameraCommand.h"
#include "Command.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "PingCommand.h"
#include "ScanCommand.h"
#include "SetCommand.h"
#include "TcpCheckCommand.h"
#include "TcpSendCommand.h"
#include "UpgradeCommand.h"
#include "UsbCommand.h"

namespace kestrine::tool {

std::vector<std::unique_ptr<Command>> MakeCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<ScanCommand>());
    commands.push_back(std::make_unique<SetCommand>());
    commands.push_back(std::make_unique<UpgradeCommand>());
    commands.push_back(std::make_unique<UsbCommand>());
    commands.push_back(std::make_unique<TcpSendCommand>());
    commands.push_back(std::make_unique<TcpCheckCommand>());
    commands.push_back(std::make_unique<PingCommand>());
    commands.push_back(std::make_unique<CameraCommand>());
    return commands;
}

namespace {
FILE* results = stdout;
}  // namespace

FILE* Out() { return results; }

void SeparateResults(int diagnostics) {
    // Flushes buffered output first; otherwise it would be written after the redirect and end up
    // among the diagnostics.
    std::fflush(stdout);
    const int kept = dup(STDOUT_FILENO);
    // On any failure both descriptors are closed and results stays on stdout.
    if (kept < 0 || diagnostics < 0) {
        if (kept >= 0) close(kept);
        if (diagnostics >= 0) close(diagnostics);
        return;
    }
    FILE* stream = fdopen(kept, "w");
    const bool moved = stream != nullptr && dup2(diagnostics, STDOUT_FILENO) >= 0;
    // After dup2, descriptor 1 refers to the same file, so the original descriptor is closed
    // whether or not the move worked.
    close(diagnostics);
    if (!moved) {
        if (stream != nullptr) std::fclose(stream);
        return;
    }
    results = stream;
}

void PrintJson(const Json::Value& document) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::fprintf(Out(), "%s\n", Json::writeString(writer, document).c_str());
}

void EnsurePool(const GlobalOptions& options) {
    // A function-local static runs its initialiser once, even across threads, so the worker count
    // of any later call is ignored.
    static const bool started = [&options] {
        XThreadPool::Get()->Init(options.workers);
        return true;
    }();
    (void)started;
}

}  // namespace kestrine::tool
