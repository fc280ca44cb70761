#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "EchoServer.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onSignal(int /*signal*/) { stop_requested = 1; }

// Serves until a signal or the time limit: simulators never run without end.
void serveUntilStopped(int seconds) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stop_requested == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrine-devsim: the device side of Kestrine's protocols, for tests and demos"};
    app.require_subcommand(1);

    std::string bind_address = "127.0.0.1";
    uint16_t port = 0;
    int seconds = 600;
    CLI::App* echo = app.add_subcommand("echo", "A TCP peer that echoes what it receives");
    echo->add_option("--bind", bind_address, "Address to listen on")->check(CLI::ValidIPV4);
    echo->add_option("--port", port, "Port to listen on (0: any free port)");
    echo->add_option("--seconds", seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));

    CLI11_PARSE(app, argc, argv);

    if (echo->parsed()) {
        kestrine::devsim::EchoServer server;
        if (!server.Start(bind_address, port)) {
            std::fprintf(stderr, "kestrine-devsim: cannot listen on %s:%u\n", bind_address.c_str(),
                         port);
            return 1;
        }
        std::printf("echo listening on %s:%u\n", bind_address.c_str(), server.port());
        std::fflush(stdout);
        serveUntilStopped(seconds);
        server.Stop();
        std::printf("echo stopped after %llu bytes\n",
                    static_cast<unsigned long long>(server.echoed()));
    }
    return 0;
}
