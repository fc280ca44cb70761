/*
 * Command-line entry of the device simulator. main builds one CLI11 subcommand per simulated
 * device or service, each bound to its own arguments struct or options, parses the arguments
 * before any "--" and runs the one subcommand given. Each run starts its device, prints a ready
 * line on standard output and flushes it, then serveUntilStopped blocks until SIGINT, SIGTERM or
 * the --seconds limit, running a report on SIGUSR1 where one is given; the device is then stopped
 * and a closing line printed. Fault names are checked while parsing, so the later Parse calls
 * translate names already checked. Exit status 2 marks bad arguments or input, 1 a device that
 * could not start or a file that could not be written, and usb passes on the command's own status.
 */
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryConfig.h"
#include "DiscoveryService.h"
#include "EchoServer.h"
#include "OnvifCamera.h"
#include "OnvifDiscoveryResponder.h"
#include "RV1109HttpDevice.h"
#include "RV1109UpgradeDevice.h"
#include "SerialMcu.h"
#include "UsbLab.h"
#include "Vuzo268CgiDevice.h"
#include "Vuzo268SettingsDevice.h"
#include "Vuzo268TelnetDevice.h"
#include "Vuzo268UpgradeDevice.h"
#include "ZynqSettingsDevice.h"
#include "ZynqUpgradeDevice.h"

namespace {

// sig_atomic_t flags are all the handler writes; the serving loop polls them.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t report_requested = 0;

// SIGUSR1 only asks for a report, while SIGINT and SIGTERM, the other two signals installed, ask
// to stop.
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
    // Installed on every call, so each subcommand gets the same signal handling.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onSignal);
    // The deadline is fixed once: the --seconds range check keeps it between one second and one
    // day.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stop_requested == 0 && std::chrono::steady_clock::now() < deadline) {
        // Polls every 50 ms, so a signal or the deadline takes effect up to 50 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (report_requested != 0) {
            // Cleared before the report runs, so a SIGUSR1 during the report asks for one more,
            // and the report runs on this thread, not in the handler.
            report_requested = 0;
            if (report) report();
        }
    }
}

// Collects the discovery subcommand's options; main hands it to runDiscovery once the --count and
// --subnet pair is checked.
struct DiscoveryArguments {
    std::string config_path;
    std::vector<std::string> interfaces;
    int seconds = 600;
    // Generated devices are added only when its count is above zero.
    kestrine::devsim::DeviceGeneration generation;
    std::string answer = "unicast";
    int64_t jitter_ms = -1;  // -1: the configuration's
    // Binding address, ports and groups go straight to DiscoveryService; interfaces, jitter and
    // seed are filled in by runDiscovery.
    kestrine::devsim::DiscoveryService::Options service;
    bool list_addresses = false;
};

int runDiscovery(const DiscoveryArguments& arguments) {
    using namespace kestrine::devsim;
    DiscoveryConfig config;
    std::string error;
    // The configuration is optional; without one, generated devices alone must fill
    // config.devices.
    if (!arguments.config_path.empty() &&
        !LoadDiscoveryConfig(arguments.config_path, &config, &error)) {
        std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
        return 2;
    }
    if (arguments.generation.count > 0) {
        DeviceGeneration generation = arguments.generation;
        // --answer has already been checked against the three modes, so the result is not tested
        // here.
        ParseAnswerMode(arguments.answer, &generation.answer);
        // Generated devices are appended to those of the configuration.
        if (!GenerateDevices(generation, &config.devices, &error)) {
            std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
            return 2;
        }
    }
    // Neither the configuration nor the generation gave a device: exit 2 before anything listens.
    if (config.devices.empty()) {
        std::fprintf(stderr, "kestrine-devsim: no devices: give --config or --count\n");
        return 2;
    }
    // --list-addresses prints and exits 0 without starting any simulator.
    if (arguments.list_addresses) {
        for (const std::string& address : DeviceAddresses(config.devices)) {
            std::printf("%s\n", address.c_str());
        }
        return 0;
    }

    DiscoveryService::Options options = arguments.service;
    options.interfaces = arguments.interfaces;
    // A negative jitter, the default, keeps the configuration's value.
    options.jitter_ms =
        arguments.jitter_ms >= 0 ? static_cast<uint32_t>(arguments.jitter_ms) : config.jitter_ms;
    // The seed always comes from the configuration.
    options.seed = config.seed;
    DiscoveryService service;
    if (!service.Start(config.devices, options, &error)) {
        std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
        return 1;
    }
    // One line per family simulator; the Vuzo268 line names no group, the others name their group
    // from the options.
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
    // A SIGUSR1 prints the running summary without stopping.
    serveUntilStopped(arguments.seconds, [&service] {
        std::printf("discovery report\n%s", service.Summary().c_str());
        std::fflush(stdout);
    });
    // The final summary is taken before Stop.
    const std::string summary = service.Summary();
    service.Stop();
    std::printf("discovery stopped\n%s", summary.c_str());
    return 0;
}

// The options every settings device shares.
struct DeviceArguments {
    // Loopback by default; --port 0 lets the system choose a free port.
    std::string bind = "127.0.0.1";
    uint16_t port = 0;
    int seconds = 600;
    // A fault name, translated by the caller once parsing succeeded.
    std::string fault = "none";
};

// Address, port, lifetime and a fault switch, whose names `known` accepts.
void addDeviceOptions(CLI::App* command, DeviceArguments* arguments, const char* fault_names,
                      bool (*known)(const std::string& name)) {
    // The address option takes both names.
    command->add_option("--address,--bind", arguments->bind, "Address to listen on")
        ->check(CLI::ValidIPV4);
    // A port of 0 asks for any free port, which the ready line then shows.
    command->add_option("--port", arguments->port, "Port to listen on (0: any free port)");
    // 1 to 86400 seconds: a simulator never serves longer than a day.
    command->add_option("--seconds", arguments->seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));
    command
        ->add_option("--fault", arguments->fault,
                     std::string("How the device misbehaves: ") + fault_names)
        ->check([known](const std::string& name) {
            return known(name) ? std::string() : "unknown fault " + name;
        });
}

// Turns a fault's Parse function into a yes/no name test with a throwaway value, so each
// subcommand can pass it through a captureless lambda, which converts to the plain function
// pointer addDeviceOptions takes.
template <typename Fault>
bool knownFault(const std::string& name, bool (*parse)(const std::string&, Fault*)) {
    Fault fault{};
    return parse(name, &fault);
}

// The form for devices whose fault is the shared DeviceFault.
void addDeviceOptions(CLI::App* command, DeviceArguments* arguments) {
    addDeviceOptions(command, arguments, kestrine::devsim::DeviceFaultNames(),
                     [](const std::string& name) {
                         return knownFault(name, &kestrine::devsim::ParseDeviceFault);
                     });
}

// Serves one settings device until stopped; prints a ready line with the port.
int runDevice(kestrine::devsim::DeviceServer& device, const char* name,
              const DeviceArguments& arguments) {
    // A failure message shows the port asked for; on success the ready line shows device.port(),
    // the real one when 0 was asked.
    if (!device.Start(arguments.bind, arguments.port)) {
        std::fprintf(stderr, "kestrine-devsim: cannot listen on %s:%u\n", arguments.bind.c_str(),
                     arguments.port);
        return 1;
    }
    // Tests can read this ready line for the port, flushed at once since stdout may be a pipe.
    std::printf("%s listening on %s:%u fault %s\n", name, arguments.bind.c_str(), device.port(),
                arguments.fault.c_str());
    std::fflush(stdout);
    serveUntilStopped(arguments.seconds);
    device.Stop();
    // Printed after Stop, as the last line.
    std::printf("%s stopped after %zu connections\n", name, device.connections());
    return 0;
}

// The camera's own options bind directly; kind, digest-only and preset tokens are applied in
// runOnvif.
struct OnvifArguments {
    kestrine::devsim::OnvifCamera::Options camera;
    std::string fault = "none";
    std::string kind = "ptz";
    std::string preset_tokens = "name";
    bool digest_only = false;
    bool discovery = false;
    std::string discovery_fault = "none";
    std::string endpoint;
    int seconds = 600;
};

// The camera's fault switch by name; false for an unknown name.
bool parseCameraFault(const std::string& name, kestrine::devsim::OnvifCamera::Fault* fault) {
    using Fault = kestrine::devsim::OnvifCamera::Fault;
    // Names accepted here are those of the onvif --fault check.
    static const std::pair<const char*, Fault> kNames[] = {
        {"none", Fault::None},
        {"refuse-auth", Fault::RefuseAuth},
        {"soap-fault", Fault::SoapFault},
        {"silence", Fault::Silence},
        {"malformed", Fault::Malformed},
        {"no-profiles", Fault::NoProfiles},
        {"stale-nonce", Fault::StaleNonce},
    };
    // An unknown name returns false and leaves *fault untouched.
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            *fault = value;
            return true;
        }
    }
    return false;
}

// Serves a simulated ONVIF camera, and with --discovery its WS-Discovery responder on the same
// address, until stopped. The first line names the device service URL.
int runOnvif(const OnvifArguments& arguments) {
    using namespace kestrine::devsim;
    OnvifCamera camera;
    OnvifCamera::Fault fault = OnvifCamera::Fault::None;
    // The name was checked while parsing, so the result is not tested.
    parseCameraFault(arguments.fault, &fault);
    camera.set_fault(fault);
    OnvifCamera::Options camera_options = arguments.camera;
    camera_options.ptz = arguments.kind == "ptz";
    camera_options.imaging = arguments.kind != "no-imaging";
    // --digest-only turns HTTP digest on and WS-UsernameToken off, whatever --http-digest says.
    if (arguments.digest_only) {
        camera_options.http_digest = true;
        camera_options.ws_security = false;
    }
    // "number" and "uuid" pick their own schemes; any other value, "name" included, names presets
    // after their name.
    camera_options.preset_tokens = arguments.preset_tokens == "number" ? OnvifCamera::PresetTokens::Numbered
                            : arguments.preset_tokens == "uuid" ? OnvifCamera::PresetTokens::Uuid
                                                                : OnvifCamera::PresetTokens::FromName;
    // The failure message shows the port asked for, not one the system chose.
    if (!camera.Start(camera_options)) {
        std::fprintf(stderr, "kestrine-devsim: cannot listen on %s:%u\n",
                     arguments.camera.bind_address.c_str(), arguments.camera.port);
        return 1;
    }
    // The responder is created only after the camera started, since it announces
    // camera.device_url().
    std::unique_ptr<OnvifDiscoveryResponder> responder;
    if (arguments.discovery) {
        OnvifDiscoveryResponder::Options options;
        options.address = arguments.camera.bind_address;
        options.xaddrs = camera.device_url();
        options.endpoint = arguments.endpoint;
        // The discovery fault name was checked while parsing.
        OnvifDiscoveryResponder::ParseFault(arguments.discovery_fault, &options.fault);
        responder = std::make_unique<OnvifDiscoveryResponder>(options);
        std::string error;
        if (!responder->Start(&error)) {
            std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
            return 1;
        }
    }
    // The first line names the device service URL, with the real port.
    std::printf("onvif listening on %s fault %s\n", camera.device_url().c_str(),
                arguments.fault.c_str());
    if (responder) {
        std::printf("onvif discovery on %s:%u endpoint %s fault %s\n",
                    arguments.camera.bind_address.c_str(), responder->port(),
                    responder->options().endpoint.c_str(), arguments.discovery_fault.c_str());
    }
    std::fflush(stdout);
    // Used for both the SIGUSR1 report and the final line, so both have the same format.
    const auto report = [&](const char* what) {
        const OnvifCamera::State state = camera.state();
        std::printf("onvif %s: %zu operations, %d refused, %d requests", what,
                    state.operations.size(), state.refused, state.requests);
        if (responder) {
            std::printf(", %zu probes, %zu answers", responder->probes().size(),
                        responder->answers());
        }
        std::printf("\n");
        std::fflush(stdout);
    };
    serveUntilStopped(arguments.seconds, [&] { report("report"); });
    // The responder stops before the camera whose address it announces; the final report follows
    // both.
    if (responder) responder->Stop();
    camera.Stop();
    report("stopped");
    return 0;
}

// The serial options bind directly; the fault name and the save path are handled by runMcu.
struct McuArguments {
    kestrine::devsim::SerialMcu::Options options;
    std::string fault = "none";
    std::string save_path;
    int seconds = 600;
};

// Serves a simulated microcontroller on a pseudo-terminal until stopped. The first line names
// the port to open; the last says what it received.
int runMcu(McuArguments arguments) {
    using kestrine::devsim::SerialMcu;
    // Writes the parsed fault into this copy of the arguments, which runMcu takes by value.
    kestrine::devsim::ParseSerialMcuFault(arguments.fault, &arguments.options.fault);
    SerialMcu device(arguments.options);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
        return 1;
    }
    // The first line names the pseudo-terminal to open.
    std::printf("mcu on %s fault %s\n", device.path().c_str(), arguments.fault.c_str());
    std::fflush(stdout);
    // Reads a fresh record on each call, so the SIGUSR1 reports and the final line show the counts
    // at that moment.
    const auto report = [&device](const char* what) {
        const SerialMcu::Record record = device.record();
        std::printf(
            "mcu %s: %d identity requests, %d switches, %u packets announced, %zu received, "
            "%d bad, image %s\n",
            what, record.identity_requests, record.iap_switches, record.announced,
            record.packets.size(), record.bad_packets,
            record.complete() ? "complete" : "incomplete");
        std::fflush(stdout);
    };
    serveUntilStopped(arguments.seconds, [&] { report("report"); });
    device.Stop();
    report("stopped");
    // Without --save, the run ends here with 0.
    if (arguments.save_path.empty()) return 0;
    // Read after Stop, so the image holds everything received.
    const std::vector<uint8_t> image = device.record().image;
    std::ofstream out(arguments.save_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Covers both a file that could not be opened and a failed write; an empty image still writes
    // an empty file.
    if (!out) {
        std::fprintf(stderr, "kestrine-devsim: cannot write %s\n", arguments.save_path.c_str());
        return 1;
    }
    return 0;
}

// Device specs come from the positional arguments, the command from what main finds after "--".
struct UsbArguments {
    std::vector<std::string> devices;
    std::string firmware_path;
    int answer_delay_ms = 0;
    std::vector<std::string> command;  // after "--"
};

// Builds the lab, runs the command in it, then says what each device received.
int runUsb(const UsbArguments& arguments, char** argv) {
    using kestrine::devsim::UsbLab;
    // The command after "--" is required: without it, exit 2 before any device is built.
    if (arguments.command.empty()) {
        std::fprintf(stderr, "kestrine-devsim usb: give the command to run after --\n");
        return 2;
    }
    std::vector<UsbLab::Spec> specs;
    // Every spec is parsed before the process runs again, so a bad one fails once, with exit 2.
    for (const std::string& text : arguments.devices) {
        UsbLab::Spec spec;
        std::string error;
        if (!UsbLab::ParseSpec(text, &spec, &error)) {
            std::fprintf(stderr, "kestrine-devsim usb: %s\n", error.c_str());
            return 2;
        }
        specs.push_back(spec);
    }
    // The lab lives in this process and is shown through the preload library, which must be
    // loaded from the start: run again with it.
    if (!kestrine::devsim::UnderUsbPreload()) {
        kestrine::devsim::AddUsbPreloadToEnvironment();
        // execv returns only on failure.
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "kestrine-devsim usb: cannot run again under the preload library\n");
        return 1;
    }
    // Without --firmware, the lab gets an empty firmware.
    std::string firmware;
    if (!arguments.firmware_path.empty()) {
        std::ifstream file(arguments.firmware_path, std::ios::binary);
        firmware.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (!file && !file.eof()) {
            std::fprintf(stderr, "kestrine-devsim usb: cannot read %s\n",
                         arguments.firmware_path.c_str());
            return 2;
        }
    }
    UsbLab lab;
    std::string error;
    // The answer delay goes to every device of the lab.
    if (!lab.Start(specs, firmware, &error, std::chrono::milliseconds(arguments.answer_delay_ms))) {
        std::fprintf(stderr, "kestrine-devsim usb: %s\n", error.c_str());
        return 1;
    }
    // The command's exit status becomes this run's, unless the firmware check below fails.
    const int status = kestrine::devsim::RunUnderUsbLab(arguments.command);
    // The lab's report goes to standard error, keeping standard output to the command.
    for (const std::string& line : lab.Report()) std::fprintf(stderr, "%s\n", line.c_str());
    if (!lab.FirmwareIntact()) {
        std::fprintf(stderr, "kestrine-devsim usb: a device holds a firmware other than %s\n",
                     arguments.firmware_path.empty() ? "the one announced"
                                                     : arguments.firmware_path.c_str());
        // A wrong firmware makes the exit status nonzero: the command's own nonzero status is
        // kept, otherwise 1.
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrine-devsim: the device side of Kestrine's protocols, for tests and demos"};
    // Exactly one subcommand must be given.
    app.require_subcommand(1);

    // The echo subcommand's options, bound to plain locals.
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
    // A count above zero also needs --subnet, which is checked after parsing.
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

    DeviceArguments rv1109_args;
    kestrine::devsim::RV1109HttpDevice::Options rv1109_options;
    CLI::App* rv1109_http = app.add_subcommand(
        "rv1109-http", "An RV1109 device's HTTP command interface (POST /cmdparse, JSON)");
    addDeviceOptions(rv1109_http, &rv1109_args);
    rv1109_http->add_option("--username", rv1109_options.username, "Account the device accepts");
    rv1109_http->add_option("--password", rv1109_options.password, "Its password");

    DeviceArguments rv1109_upgrade_args;
    kestrine::devsim::RV1109UpgradeDevice::Options rv1109_upgrade_options;
    // Bound as an int for the range check and turned back into milliseconds once rv1109-upgrade is
    // chosen.
    int rv1109_upgrade_step_ms = static_cast<int>(rv1109_upgrade_options.step_ms.count());
    CLI::App* rv1109_upgrade = app.add_subcommand(
        "rv1109-upgrade",
        "An RV1109 device's web service for firmware upgrades: update commands (POST /update), "
        "the multipart upload (POST /upload), status polls and reboot");
    addDeviceOptions(rv1109_upgrade, &rv1109_upgrade_args,
                     kestrine::devsim::RV1109UpgradeFaultNames(), [](const std::string& name) {
                         return knownFault(name, &kestrine::devsim::ParseRV1109UpgradeFault);
                     });
    rv1109_upgrade->add_option("--user,--username", rv1109_upgrade_options.username,
                               "Account the device accepts");
    rv1109_upgrade->add_option("--password", rv1109_upgrade_options.password, "Its password");
    rv1109_upgrade
        ->add_option("--progress-step", rv1109_upgrade_options.progress_step,
                     "Progress gained per status answer (100: written at the first)")
        ->check(CLI::Range(1, 100));
    rv1109_upgrade
        ->add_option("--step-ms", rv1109_upgrade_step_ms,
                     "And at least one step per this many milliseconds once the firmware is in")
        ->check(CLI::Range(0, 60000));
    rv1109_upgrade->add_option("--save", rv1109_upgrade_options.save_path,
                               "Write each firmware received whole to this file");

    DeviceArguments cgi_args;
    kestrine::devsim::Vuzo268CgiDevice::Options cgi_options;
    CLI::App* vuzo268_cgi = app.add_subcommand(
        "vuzo268-cgi", "A Vuzo268 camera's CGI interface for serial number and model (XML)");
    addDeviceOptions(vuzo268_cgi, &cgi_args);
    vuzo268_cgi->add_option("--username", cgi_options.username, "Account the camera accepts");
    vuzo268_cgi->add_option("--password", cgi_options.password, "Its password");
    vuzo268_cgi->add_option("--serial", cgi_options.serial_num, "The camera's serial number");
    vuzo268_cgi->add_option("--model", cgi_options.model, "The camera's model");

    DeviceArguments telnet_args;
    kestrine::devsim::Vuzo268TelnetDevice::Options telnet_options;
    CLI::App* vuzo268_telnet = app.add_subcommand(
        "vuzo268-telnet", "A Vuzo268 camera's telnet service that selects the model");
    addDeviceOptions(vuzo268_telnet, &telnet_args);
    vuzo268_telnet->add_option("--username", telnet_options.username, "Login name");
    vuzo268_telnet->add_option("--password", telnet_options.password, "Login password");
    vuzo268_telnet->add_option("--command", telnet_options.command,
                               "The command line that writes mcu_mode.txt");

    DeviceArguments zynq_args;
    kestrine::devsim::ZynqSettingsDevice::Options zynq_options;
    CLI::App* zynq_settings = app.add_subcommand(
        "zynq-settings",
        "A Zynq keyboard's binary settings service, with the challenge-response authentication");
    addDeviceOptions(zynq_settings, &zynq_args);
    // The key must have 16 characters, as ExpectedAnswer needs for AES-128; any other length would
    // make every reply wrong.
    zynq_settings->add_option("--key", zynq_options.key, "The 16-character authentication key")
        ->check([](const std::string& key) {
            return key.size() == 16 ? std::string() : "the key has 16 characters";
        });
    zynq_settings->add_option("--challenge-size", zynq_options.challenge_size, "8 or 16 bytes")
        ->check(CLI::IsMember({8, 16}));
    zynq_settings->add_flag("--require-auth", zynq_options.require_auth,
                            "Answer nothing before a successful authentication");
    // Held in an int for the 0 to 255 range check, then narrowed into the uint8_t option.
    int zynq_wrong_status = zynq_options.wrong_status;
    zynq_settings
        ->add_option("--wrong-status", zynq_wrong_status,
                     "The status byte of answers under --fault wrong-status")
        ->check(CLI::Range(0, 255));
    zynq_settings->add_option("--info", zynq_options.info, "Device information data");
    zynq_settings->add_option("--state", zynq_options.state, "Device state data");
    zynq_settings->add_option("--log", zynq_options.log, "Device log data");

    DeviceArguments zynq_upgrade_args;
    kestrine::devsim::ZynqUpgradeDevice::Options zynq_upgrade_options;
    // Bound as an int and turned into the progress step's milliseconds after parsing.
    int zynq_upgrade_step_ms = static_cast<int>(zynq_upgrade_options.step.count());
    CLI::App* zynq_upgrade = app.add_subcommand(
        "zynq-upgrade",
        "A Zynq keyboard's firmware upgrade service: authentication, upgrade request, firmware "
        "check against its digest, progress reports");
    addDeviceOptions(zynq_upgrade, &zynq_upgrade_args, kestrine::devsim::ZynqUpgradeFaultNames(),
                     [](const std::string& name) {
                         return knownFault(name, &kestrine::devsim::ParseZynqUpgradeFault);
                     });
    zynq_upgrade
        ->add_option("--key", zynq_upgrade_options.key, "The 16-character authentication key")
        ->check([](const std::string& key) {
            return key.size() == 16 ? std::string() : "the key has 16 characters";
        });
    zynq_upgrade->add_option("--step-ms", zynq_upgrade_step_ms, "Time between progress reports")
        ->check(CLI::Range(0, 60000));
    zynq_upgrade->add_option("--save", zynq_upgrade_options.save_path,
                             "Write each firmware received whole to this file");

    DeviceArguments vuzo_upgrade_args;
    kestrine::devsim::Vuzo268UpgradeDevice::Options vuzo_upgrade_options;
    // Kept apart from the device options: main writes the received bytes there once the run ended.
    std::string vuzo_upgrade_save;
    CLI::App* vuzo268_upgrade = app.add_subcommand(
        "vuzo268-upgrade",
        "A Vuzo268 camera's firmware upgrade service: login, version, packets announced one by "
        "one and taken raw, reboot");
    addDeviceOptions(vuzo268_upgrade, &vuzo_upgrade_args,
                     kestrine::devsim::Vuzo268UpgradeFaultNames(), [](const std::string& name) {
                         return knownFault(name, &kestrine::devsim::ParseVuzo268UpgradeFault);
                     });
    vuzo268_upgrade->add_option("--user,--username", vuzo_upgrade_options.username,
                                "Account the camera accepts");
    vuzo268_upgrade->add_option("--password", vuzo_upgrade_options.password, "Its password");
    vuzo268_upgrade->add_option("--version", vuzo_upgrade_options.version,
                                "The version text the camera reports");
    vuzo268_upgrade
        ->add_option("--error-code", vuzo_upgrade_options.error_code,
                     "The update answer's result code under --fault error-code (-1 to 7)")
        ->check(CLI::Range(-1, 255));
    vuzo268_upgrade
        ->add_option("--taken-state", vuzo_upgrade_options.taken_state,
                     "The state that says a packet was taken (2 or 3)")
        ->check(CLI::IsMember({2, 3}));
    vuzo268_upgrade->add_option("--save", vuzo_upgrade_save,
                                "On stop, write every firmware byte received to this file");

    kestrine::devsim::Vuzo268SettingsDevice::Options vuzo_options;
    std::string vuzo_fault = "none";
    // Parsed into six bytes only after the other options, with its own error.
    std::string vuzo_mac = "00-11-22-33-44-55";
    int vuzo_seconds = 600;
    CLI::App* vuzo268_settings = app.add_subcommand(
        "vuzo268-settings",
        "A Vuzo268 camera taking its IP and MAC settings by UDP broadcast and answering by "
        "broadcast; run it inside a lab namespace");
    vuzo268_settings->add_option("--bind", vuzo_options.bind_address, "Address to listen on")
        ->check(CLI::ValidIPV4);
    vuzo268_settings->add_option("--interface", vuzo_options.interface,
                                 "Interface to listen and answer on");
    vuzo268_settings->add_option("--port", vuzo_options.port, "Settings port");
    vuzo268_settings->add_option("--alt-port", vuzo_options.alt_port, "Alternative settings port");
    vuzo268_settings->add_option("--mac", vuzo_mac, "The camera's MAC address (00-11-22-33-44-55)");
    int vuzo_wrong_status = vuzo_options.wrong_status;
    vuzo268_settings
        ->add_option("--wrong-status", vuzo_wrong_status,
                     "The status byte of answers under --fault wrong-status")
        ->check(CLI::Range(0, 255));
    // Checked against four names here, then translated with ParseDeviceFault.
    vuzo268_settings
        ->add_option("--fault", vuzo_fault,
                     "How the camera misbehaves: none, silence, "
                     "wrong-status, garbage")
        ->check(CLI::IsMember({"none", "silence", "wrong-status", "garbage"}));
    vuzo268_settings->add_option("--seconds", vuzo_seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));

    OnvifArguments onvif_args;
    CLI::App* onvif = app.add_subcommand(
        "onvif",
        "A network camera's ONVIF services (device, media, PTZ, imaging) over HTTP; with "
        "--discovery also its WS-Discovery responder, which runs only inside a lab namespace");
    onvif->add_option("--address", onvif_args.camera.bind_address, "Address to listen on")
        ->check(CLI::ValidIPV4);
    onvif->add_option("--port", onvif_args.camera.port, "HTTP port (0: any free port)");
    onvif->add_option("--user", onvif_args.camera.user, "Account the camera accepts");
    onvif->add_option("--password", onvif_args.camera.password, "Its password");
    onvif->add_flag("--http-digest", onvif_args.camera.http_digest,
                    "Also demand HTTP digest authentication");
    onvif->add_flag("--digest-only", onvif_args.digest_only,
                    "Demand HTTP digest authentication and no WS-UsernameToken");
    onvif
        ->add_option("--kind", onvif_args.kind,
                     "ptz, fixed (no PTZ service) or no-imaging (PTZ, no imaging service)")
        ->check(CLI::IsMember({"ptz", "fixed", "no-imaging"}));
    onvif
        ->add_option("--preset-tokens", onvif_args.preset_tokens,
                     "How new presets are named: name (after their name when free), number (the "
                     "camera's next number from 23) or uuid")
        ->check(CLI::IsMember({"name", "number", "uuid"}));
    onvif
        ->add_option("--clock-offset", onvif_args.camera.clock_offset,
                     "The camera's clock minus the real one, in seconds")
        ->check(CLI::Range(-315360000, 315360000));
    onvif
        ->add_option("--fault", onvif_args.fault,
                     "How the camera misbehaves: none, refuse-auth, soap-fault, silence, "
                     "malformed, no-profiles, stale-nonce (digest nonces expire after three "
                     "requests)")
        ->check(CLI::IsMember({"none", "refuse-auth", "soap-fault", "silence", "malformed",
                               "no-profiles", "stale-nonce"}));
    onvif->add_flag(
        "--discovery", onvif_args.discovery,
        "Answer WS-Discovery probes on 239.255.255.250:3702 on the address's interface");
    onvif
        ->add_option("--discovery-fault", onvif_args.discovery_fault,
                     "How discovery misbehaves: none, silent, skip-first, duplicate, malformed")
        ->check(CLI::IsMember({"none", "silent", "skip-first", "duplicate", "malformed"}));
    onvif->add_option("--endpoint", onvif_args.endpoint,
                      "The endpoint address discovery answers with (default: a fresh urn:uuid)");
    onvif->add_option("--seconds", onvif_args.seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));

    McuArguments mcu_args;
    CLI::App* mcu = app.add_subcommand(
        "mcu",
        "A microcontroller on a pseudo-terminal: answers the identity request at its speed, "
        "switches into its bootloader and takes a firmware in 512-byte packets");
    // The device's own parse function checks the name, with nowhere to write the fault.
    mcu->add_option(
           "--fault", mcu_args.fault,
           std::string("How the device misbehaves: ") + kestrine::devsim::SerialMcuFaultNames())
        ->check([](const std::string& name) {
            return kestrine::devsim::ParseSerialMcuFault(name, nullptr) ? std::string()
                                                                        : "unknown fault " + name;
        });
    mcu->add_option("--fault-packet", mcu_args.options.fault_packet,
                    "The packet that nak refuses and hang-up goes away at")
        ->check(CLI::Range(1, 1 << 20));
    mcu->add_option("--baud", mcu_args.options.app_baud,
                    "The only speed the application understands (0: any)")
        ->check(CLI::IsMember({0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    mcu->add_option("--pace", mcu_args.options.pace,
                    "Bytes per second each way, as the line carries them (115200 baud: 11520; "
                    "0: no limit)");
    mcu->add_option("--serial", mcu_args.options.serial, "The serial number it reports");
    mcu->add_option("--version", mcu_args.options.version,
                    "The version number it reports (123 reads 1.2.3)");
    mcu->add_option("--name", mcu_args.options.name, "The name it reports (16 bytes at most)");
    mcu->add_option("--model", mcu_args.options.model, "The model it reports (16 bytes at most)");
    mcu->add_option("--save", mcu_args.save_path, "On stop, write the image received to this file");
    mcu->add_option("--seconds", mcu_args.seconds, "Stop after this many seconds")
        ->check(CLI::Range(1, 86400));

    UsbArguments usb_args;
    CLI::App* usb = app.add_subcommand(
        "usb",
        "Simulated USB devices (HID devices, MCUs on ttyUSB ports, UVC cameras) on a fake /sys "
        "and /dev, and a command run under them: usb [DEVICES...] -- COMMAND...");
    usb->add_option("devices", usb_args.devices,
                    std::string("hid[:FAULT], mcu[:FAULT] or uvc[:FAULT], each a device; HID "
                                "faults: ") +
                        kestrine::devsim::HIDFaultNames() +
                        "; MCU faults: " + kestrine::devsim::SerialMcuFaultNames() +
                        "; UVC faults: " + kestrine::devsim::UvcFaultNames());
    usb->add_option("--firmware", usb_args.firmware_path,
                    "The image the devices expect: one that receives another is reported")
        ->check(CLI::ExistingFile);
    usb->add_option("--answer-delay", usb_args.answer_delay_ms,
                    "Milliseconds each device takes over each answer (an MCU's identity answer "
                    "must come within the tool's 101 ms; default 0); the answers given are "
                    "counted at the end")
        ->check(CLI::Range(0, 10000));

    // What follows "--" is the command, not ours to parse.
    int own_argc = argc;
    // The first "--" splits the line: what follows becomes the usb command, whatever subcommand
    // comes before.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            own_argc = i;
            // Copies the command's words; own_argc hides them from CLI11 while argv stays whole
            // for the re-run.
            usb_args.command.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    // Returns from main on a parse error, and on help, with CLI11's exit code.
    CLI11_PARSE(app, own_argc, argv);

    // usb gets the full argv, needed to run itself again under the preload library.
    if (usb->parsed()) return runUsb(usb_args, argv);
    if (mcu->parsed()) return runMcu(mcu_args);

    if (onvif->parsed()) return runOnvif(onvif_args);

    if (rv1109_http->parsed()) {
        // The fault name was checked while parsing, so the result is not tested.
        kestrine::devsim::ParseDeviceFault(rv1109_args.fault, &rv1109_options.fault);
        kestrine::devsim::RV1109HttpDevice device(rv1109_options);
        return runDevice(device, "rv1109-http", rv1109_args);
    }
    if (rv1109_upgrade->parsed()) {
        kestrine::devsim::ParseRV1109UpgradeFault(rv1109_upgrade_args.fault,
                                                  &rv1109_upgrade_options.fault);
        // The --step-ms value replaces the option's default step.
        rv1109_upgrade_options.step_ms = std::chrono::milliseconds(rv1109_upgrade_step_ms);
        kestrine::devsim::RV1109UpgradeDevice device(rv1109_upgrade_options);
        return runDevice(device, "rv1109-upgrade", rv1109_upgrade_args);
    }
    if (vuzo268_cgi->parsed()) {
        kestrine::devsim::ParseDeviceFault(cgi_args.fault, &cgi_options.fault);
        kestrine::devsim::Vuzo268CgiDevice device(cgi_options);
        return runDevice(device, "vuzo268-cgi", cgi_args);
    }
    if (vuzo268_telnet->parsed()) {
        kestrine::devsim::ParseDeviceFault(telnet_args.fault, &telnet_options.fault);
        kestrine::devsim::Vuzo268TelnetDevice device(telnet_options);
        return runDevice(device, "vuzo268-telnet", telnet_args);
    }

    if (zynq_settings->parsed()) {
        kestrine::devsim::ParseDeviceFault(zynq_args.fault, &zynq_options.fault);
        // Safe to narrow: --wrong-status was checked to be 0 to 255.
        zynq_options.wrong_status = static_cast<uint8_t>(zynq_wrong_status);
        kestrine::devsim::ZynqSettingsDevice device(zynq_options);
        return runDevice(device, "zynq-settings", zynq_args);
    }
    if (zynq_upgrade->parsed()) {
        kestrine::devsim::ParseZynqUpgradeFault(zynq_upgrade_args.fault,
                                                &zynq_upgrade_options.fault);
        // A step of 0 sends the progress reports without a pause.
        zynq_upgrade_options.step = std::chrono::milliseconds(zynq_upgrade_step_ms);
        kestrine::devsim::ZynqUpgradeDevice device(zynq_upgrade_options);
        return runDevice(device, "zynq-upgrade", zynq_upgrade_args);
    }
    if (vuzo268_upgrade->parsed()) {
        kestrine::devsim::ParseVuzo268UpgradeFault(vuzo_upgrade_args.fault,
                                                   &vuzo_upgrade_options.fault);
        kestrine::devsim::Vuzo268UpgradeDevice device(vuzo_upgrade_options);
        // The device object outlives runDevice's Stop, so its received bytes can still be read.
        const int result = runDevice(device, "vuzo268-upgrade", vuzo_upgrade_args);
        // The file is written only after a successful run and when --save was given.
        if (result == 0 && !vuzo_upgrade_save.empty()) {
            const std::vector<uint8_t> firmware = device.received();
            std::ofstream out(vuzo_upgrade_save, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(firmware.data()),
                      static_cast<std::streamsize>(firmware.size()));
            if (!out) {
                std::fprintf(stderr, "kestrine-devsim: cannot write %s\n",
                             vuzo_upgrade_save.c_str());
                return 1;
            }
            std::printf("vuzo268-upgrade saved %zu bytes to %s\n", firmware.size(),
                        vuzo_upgrade_save.c_str());
        }
        return result;
    }
    if (vuzo268_settings->parsed()) {
        kestrine::devsim::ParseDeviceFault(vuzo_fault, &vuzo_options.fault);
        vuzo_options.wrong_status = static_cast<uint8_t>(vuzo_wrong_status);
        unsigned mac[6] = {};
        // Six groups of up to two hex digits joined by '-': "00-11-22-33-44-55" gives the six
        // bytes, and anything else exits 2.
        if (std::sscanf(vuzo_mac.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x", &mac[0], &mac[1], &mac[2],
                        &mac[3], &mac[4], &mac[5]) != 6) {
            std::fprintf(stderr, "kestrine-devsim: --mac wants six pairs joined by '-'\n");
            return 2;
        }
        for (int i = 0; i < 6; ++i) vuzo_options.mac[i] = static_cast<uint8_t>(mac[i]);
        kestrine::devsim::Vuzo268SettingsDevice device(vuzo_options);
        std::string error;
        if (!device.Start(&error)) {
            std::fprintf(stderr, "kestrine-devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("vuzo268-settings listening on %s:%u and %u fault %s\n",
                    vuzo_options.bind_address.c_str(), vuzo_options.port, vuzo_options.alt_port,
                    vuzo_fault.c_str());
        std::fflush(stdout);
        serveUntilStopped(vuzo_seconds);
        device.Stop();
        // The closing line counts the datagrams the device received.
        std::printf("vuzo268-settings stopped after %zu datagrams\n", device.received().size());
        return 0;
    }
    if (discovery->parsed()) {
        // --count without --subnet exits 2 before the run starts.
        if (disc.generation.count > 0 && disc.generation.subnet.empty()) {
            std::fprintf(stderr, "kestrine-devsim: --count needs --subnet\n");
            return 2;
        }
        return runDiscovery(disc);
    }
    // echo has no report on SIGUSR1; it prints the bytes echoed after Stop.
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
    // Reached after the echo run; require_subcommand makes sure one of the branches above ran.
    return 0;
}
