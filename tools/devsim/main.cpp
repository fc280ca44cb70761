#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryConfig.h"
#include "DiscoveryService.h"
#include "EchoServer.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t report_requested = 0;

void onSignal(int signal) {
    if (signal == SIGUSR1) {
        report_requested = 1;
    } else {
        stop_requested = 1;
    }
}

// Serves until a signal or the time limit: simulators never run without end. SIGUSR1 asks for
// a report on the way.
void serveUntilStopped(int seconds, const std::function<void()>& report = nullptr) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stop_requested == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (report_requested != 0) {
            report_requested = 0;
            if (report) report();
        }
    }
}

struct DiscoveryArguments {
    std::string config_path;
    std::vector<std::string> interfaces;
    int seconds = 600;
    kestrine::devsim::DeviceGeneration generation;
    std::string answer = "unicast";
    int64_t jitter_ms = -1;  // -1: the configuration's
    kestrine::devsim::DiscoveryService::Options service;
    bool list_addresses = false;
};

int runDiscovery(const DiscoveryArguments& arguments) {
    using namespace kestrine::devsim;
    DiscoveryConfig config;
    std::string error;
    if (!arguments.config_path.empty() &&
        !LoadDiscoveryConfig(arguments.config_path, &config, &error)) {
        std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
        return 2;
    }
    if (arguments.generation.count > 0) {
        DeviceGeneration generation = arguments.generation;
        ParseAnswerMode(arguments.answer, &generation.answer);
        if (!GenerateDevices(generation, &config.devices, &error)) {
            std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
            return 2;
        }
    }
    if (config.devices.empty()) {
        std::fprintf(stderr, "kestrine-devsim: no devices: give --config or --count\n");
        return 2;
    }
    if (arguments.list_addresses) {
        for (const std::string& address : DeviceAddresses(config.devices)) {
            std::printf("%s\n", address.c_str());
        }
        return 0;
    }

    DiscoveryService::Options options = arguments.service;
    options.interfaces = arguments.interfaces;
    options.jitter_ms =
        arguments.jitter_ms >= 0 ? static_cast<uint32_t>(arguments.jitter_ms) : config.jitter_ms;
    options.seed = config.seed;
    DiscoveryService service;
    if (!service.Start(config.devices, options, &error)) {
        std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
        return 1;
    }
    for (const auto& simulator : service.simulators()) {
        const bool grouped = simulator->family() != Family::Vuzo268;
        std::printf("%s: %zu devices on %s:%u%s%s\n", FamilyName(simulator->family()),
                    simulator->devices().size(), options.bind_address.c_str(), simulator->port(),
                    grouped ? ", group " : "",
                    grouped ? (simulator->family() == Family::RV1109 ? options.rv1109_group
                                                                     : options.zynq_group)
                                  .c_str()
                            : "");
    }
    std::printf("discovery serving %zu devices\n", service.device_count());
    std::fflush(stdout);
    serveUntilStopped(arguments.seconds, [&service] {
        std::printf("discovery report\n%s", service.Summary().c_str());
        std::fflush(stdout);
    });
    const std::string summary = service.Summary();
    service.Stop();
    std::printf("discovery stopped\n%s", summary.c_str());
    return 0;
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

    DiscoveryArguments disc;
    CLI::App* discovery = app.add_subcommand(
        "discovery",
        "Simulated RV1109, Zynq and Vuzo268 devices answering discovery requests; run it inside "
        "a lab namespace (scripts/lab) for broadcast and multicast");
    discovery->add_option("--config", disc.config_path, "JSON file listing the devices")
        ->check(CLI::ExistingFile);
    discovery->add_option("--interface", disc.interfaces,
                          "Interface to join the RV1109 and Zynq groups on (repeatable)");
    discovery->add_option("--seconds", disc.seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));
    discovery->add_option("--bind", disc.service.bind_address, "Address to listen on")
        ->check(CLI::ValidIPV4);
    discovery->add_option("--rv1109-port", disc.service.rv1109_port, "RV1109 device port");
    discovery->add_option("--zynq-port", disc.service.zynq_port, "Zynq device port");
    discovery->add_option("--vuzo268-port", disc.service.vuzo268_port, "Vuzo268 device port");
    discovery
        ->add_option("--jitter-ms", disc.jitter_ms,
                     "Random extra delay of each answer, up to this (overrides the config)")
        ->check(CLI::Range(0, 600000));
    discovery->add_option("--count", disc.generation.count, "Generate this many more devices")
        ->check(CLI::Range(0, 99999));
    discovery->add_option("--subnet", disc.generation.subnet,
                          "Subnet of the generated devices (10.77.16.0/20)");
    discovery
        ->add_option("--family", disc.generation.family,
                     "Family of the generated devices: rv1109, zynq, vuzo268 or all (in turn)")
        ->check(CLI::IsMember({"rv1109", "zynq", "vuzo268", "all"}));
    discovery->add_option("--first-host", disc.generation.first_host,
                          "Host number of the first generated address");
    discovery->add_option("--gateway", disc.generation.gateway,
                          "Gateway the generated devices report (default: the last host)");
    discovery->add_option("--answer", disc.answer, "How generated devices answer")
        ->check(CLI::IsMember({"unicast", "broadcast", "multicast"}));
    discovery->add_option("--spread-ms", disc.generation.spread_ms,
                          "Spread the generated devices' answers evenly over this window");
    discovery->add_flag("--list-addresses", disc.list_addresses,
                        "Print every device's address/prefix and exit");

    CLI11_PARSE(app, argc, argv);

    if (discovery->parsed()) {
        if (disc.generation.count > 0 && disc.generation.subnet.empty()) {
            std::fprintf(stderr, "kestrine-devsim: --count needs --subnet\n");
            return 2;
        }
        return runDiscovery(disc);
    }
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
