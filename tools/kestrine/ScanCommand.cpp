/*
 * Implements the scan subcommand. It picks the adapters to search from and configures one shared
 * search object per chosen family. For the given number of seconds it resends the search request
 * every second and feeds answers into a DeviceTable. When a Vuzo268 login is given, each Vuzo268
 * row goes to SerialQueries as it appears, and the serial numbers or errors go back into the table
 * once the search ends. The table is printed as text or JSON, with a summary line only on a
 * terminal, and the exit status says whether any device was found.
 */
#include "ScanCommand.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceTable.h"
#include "Kestrine/discovery/XRV1109Search.h"
#include "Kestrine/discovery/XVuzo268Search.h"
#include "Kestrine/discovery/XZynqSearch.h"
#include "Kestrine/runtime/NetCardInfo.h"
#include "SerialQueries.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

// Pairs the family name used in the table with the search object that collects that family's
// answers.
struct FamilySearch {
    const char* name;
    XINetworkSearch* search;
};

// Devices skip answers under load: the request goes out again at this pace while the scan runs.
constexpr auto kResendEvery = std::chrono::seconds(1);
// The longest login the CGI request's fields hold.
constexpr size_t kMaxLogin = 127;
// Pause between polls that found nothing.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);

}  // namespace

// Every port and address default comes from the member initializers and shows in the help through
// capture_default_str.
CLI::App* ScanCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand(
        "scan", "Search the local networks for devices of every family and list them");
    sub->add_option("--family", family_, "Family to search for")
        ->check(CLI::IsMember({"rv1109", "zynq", "vuzo268", "all"}))
        ->capture_default_str();
    sub->add_option("--seconds", seconds_, "How long to collect answers")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();
    sub->add_flag("--json", json_, "Print the devices as JSON");
    sub->add_option("--interface", interfaces_,
                    "Search from this interface (by name; repeat for more), even without a "
                    "gateway, instead of every adapter with a default gateway");
    sub->add_option("--user", user_,
                    "Login of the Vuzo268 cameras: with it each camera found is asked for its "
                    "serial number (see below)");
    password_secret_.Register(sub, "Login password of the Vuzo268 cameras");
    sub->add_option("--serial-seconds", serial_seconds_,
                    "How long the serial numbers may take after the search")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();
    // The footer embeds SerialQueries::kMaxRunning, so the concurrency it states follows the
    // constant.
    sub->footer(
        "Serial numbers: RV1109 and Zynq answers carry them. A Vuzo268 answer carries only a "
        "4-byte code, listed as \"code XXXX\" (JSON: serial_source \"only code\", only_code). "
        "Give the cameras' login (--user with --password-file FILE, KESTRINE_PASSWORD or the "
        "prompt) and scan asks each Vuzo268 camera for its serial number over HTTP, at the port "
        "its answer names, " +
        std::to_string(SerialQueries::kMaxRunning) +
        " at a time, while it searches and up to --serial-seconds after; a camera that does not "
        "tell shows \"- (why)\" (JSON: serial_error).");
    sub->add_option("--rv1109-group", rv1109_group_, "RV1109 multicast group")
        ->check(CLI::ValidIPV4)
        ->capture_default_str();
    sub->add_option("--rv1109-port", rv1109_port_, "RV1109 device port")->capture_default_str();
    sub->add_option("--rv1109-local-port", rv1109_local_port_,
                    "First local RV1109 port (one more per adapter)")
        ->capture_default_str();
    sub->add_option("--zynq-group", zynq_group_, "Zynq multicast group")
        ->check(CLI::ValidIPV4)
        ->capture_default_str();
    sub->add_option("--zynq-port", zynq_port_, "Zynq device port")->capture_default_str();
    sub->add_option("--zynq-local-port", zynq_local_port_,
                    "First local Zynq port (one more per adapter)")
        ->capture_default_str();
    sub->add_option("--vuzo268-broadcast", vuzo268_broadcast_, "Vuzo268 broadcast address")
        ->check(CLI::ValidIPV4)
        ->capture_default_str();
    sub->add_option("--vuzo268-local-port", vuzo268_local_port_,
                    "First local Vuzo268 port (one more per adapter)")
        ->capture_default_str();
    return sub;
}

int ScanCommand::Run(const GlobalOptions& options) {
    const bool all = family_ == "all";
    // Serial numbers are asked for only when a login name is given and Vuzo268 cameras are part of
    // the search; a password alone asks nothing.
    const bool ask_serials = !user_.empty() && (all || family_ == "vuzo268");
    std::string secret_error;
    // The terminal prompt is used only when serials will be asked for; otherwise Resolve still
    // takes a password given by option, file or environment.
    if (!password_secret_.Resolve(ask_serials, &secret_error)) {
        std::fprintf(stderr, "kestrine: %s\n", secret_error.c_str());
        return kExitUsage;
    }
    // The fields of the request hold 127 characters; a login cut short would only be refused.
    if (ask_serials && (user_.size() > kMaxLogin || password_.size() > kMaxLogin)) {
        std::fprintf(stderr, "kestrine: --user and the password take at most %zu characters\n",
                     kMaxLogin);
        return kExitUsage;
    }
    // Every local IPv4 address with its interface's name.
    std::map<std::string, std::string> names;
    std::vector<std::string> chosen;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, both the name map and the chosen list stay empty, so any --interface
    // given is then reported as missing.
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      address, sizeof(address));
            // Keyed by address: when two interfaces carry the same address, the one listed later
            // names it.
            names[address] = entry->ifa_name;
            for (const std::string& wanted : interfaces_) {
                // An interface with several IPv4 addresses contributes each of them, and naming an
                // interface twice adds its addresses twice.
                if (wanted == entry->ifa_name) chosen.push_back(address);
            }
        }
        freeifaddrs(list);
    }
    // Every requested interface must have given at least one address; otherwise the scan stops
    // with a usage error before anything is sent.
    for (const std::string& wanted : interfaces_) {
        const bool found = std::any_of(chosen.begin(), chosen.end(),
                                       [&](const std::string& a) { return names[a] == wanted; });
        if (!found) {
            std::fprintf(stderr, "kestrine: no interface %s with an IPv4 address\n",
                         Printable(wanted).c_str());
            return kExitUsage;
        }
    }

    // The adapters named with --interface are searched whether or not a gateway leaves them.
    std::vector<std::string> adapters = chosen;
    // The gateway adapters are looked up only when no --interface was given; a nonzero return is
    // taken as failure.
    if (adapters.empty() && NetCardInfo::GetPhyNetCardIp(adapters) != 0) {
        std::fprintf(stderr, "kestrine: cannot read the network adapters\n");
        return kExitFailed;
    }
    if (adapters.empty()) {
        std::fprintf(stderr,
                     "kestrine: no network adapter with a default gateway to search from\n");
        return kExitFailed;
    }

    std::vector<FamilySearch> families;
    if (all || family_ == "rv1109") {
        // Get returns the family's shared search object; its group, ports and local port are set
        // here before any request goes out.
        XRV1109Search* search = XRV1109Search::Get();
        search->set_server_ip(rv1109_group_.c_str());
        search->set_multicast_port(rv1109_port_);
        search->set_server_port(rv1109_local_port_);
        families.push_back({"rv1109", search});
    }
    if (all || family_ == "zynq") {
        XZynqSearch* search = XZynqSearch::Get();
        search->set_server_ip(zynq_group_.c_str());
        search->set_multicast_port(zynq_port_);
        search->set_server_port(zynq_local_port_);
        families.push_back({"zynq", search});
    }
    if (all || family_ == "vuzo268") {
        XVuzo268Search* search = XVuzo268Search::Get();
        search->set_server_ip(vuzo268_broadcast_.c_str());
        search->set_server_port(vuzo268_local_port_);
        families.push_back({"vuzo268", search});
    }

    // Passes only the addresses named with --interface, so the list is empty when none were named.
    for (FamilySearch& family : families) family.search->set_adapter_addresses(chosen);

    DeviceTable table;
    table.set_adapter_names(names);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Converts the fractional --seconds to the clock's own duration, so 2.5 waits two and a half
    // seconds instead of being cut to 2.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds_));
    // Starting at `start` makes the first round of requests go out on the loop's first pass.
    auto next_request = start;
    std::unique_ptr<SerialQueries> serials;
    if (ask_serials) {
        EnsurePool(options);
        serials = std::make_unique<SerialQueries>(user_, password_);
    }
    size_t seen = 0;  // rows looked at for a serial number to ask
    // Vuzo268 cameras are asked as they are found, while the search goes on.
    const auto askNew = [&] {
        // Resumes at `seen`, so each row is looked at once however often askNew runs; without a
        // login the loop does nothing.
        for (; serials != nullptr && seen < table.rows().size(); ++seen) {
            const DeviceRow& row = table.rows()[seen];
            if (row.family != "vuzo268") continue;
            uint16_t port = 0;
            std::string why;
            // A row whose answer gives no usable port gets its error at once and is never queued.
            if (SerialQueryPort(row, &port, &why)) {
                // The row index is the query's id, which Finish hands back to address the row.
                serials->Add(seen, row.ip, port);
            } else {
                table.SetSerialError(seen, why);
            }
        }
        // Starts queued queries while fewer than kMaxRunning run; the rest wait for a later call.
        if (serials != nullptr) serials->Pump();
    };
    while (Clock::now() < deadline) {
        if (Clock::now() >= next_request) {
            for (FamilySearch& family : families) family.search->SearchReq();
            // Advancing from the previous due time, not from now, keeps one round per second; a
            // loop that fell behind sends the missed rounds on the following passes.
            next_request += kResendEvery;
        }
        bool progress = false;
        for (FamilySearch& family : families) {
            // Answers go into the table as they come; a device that answers on and on, or a
            // flood of datagrams, holds no memory beyond its row.
            if (table.Collect(family.name, *family.search) > 0) progress = true;
        }
        askNew();
        // Sleeps only when no family yielded an answer, so a burst of answers is drained without
        // pauses.
        if (!progress) std::this_thread::sleep_for(kIdlePoll);
    }
    if (serials != nullptr) {
        // Picks up any row not looked at yet before the final wait.
        askNew();
        // The serial wait counts from the end of the search, so a scan with a login can take up to
        // --seconds plus --serial-seconds.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(serial_seconds_));
        // Each outcome carries the serial number or the reason it is missing, including queries
        // cut off or never started by the deadline.
        for (const auto& [row, outcome] : serials->Finish(until)) {
            if (!outcome.serial.empty()) {
                table.SetDeviceSerial(row, outcome.serial);
            } else {
                table.SetSerialError(row, outcome.error);
            }
        }
    }

    // The table keeps at most kMaxRows rows and counts the answers it turned away beyond that.
    if (table.refused() > 0) {
        std::fprintf(stderr,
                     "kestrine: more than %zu devices answered; only the first %zu are listed\n",
                     DeviceTable::kMaxRows, DeviceTable::kMaxRows);
    }
    if (json_) {
        std::fprintf(Out(), "%s", table.Json().c_str());
    } else if (table.rows().empty()) {
        std::fprintf(Out(), "no devices found\n");
    } else {
        std::fprintf(Out(), "%s", table.Text().c_str());
    }
    // For the person at a terminal; scripts reading a pipe get the rows alone.
    if (!json_ && isatty(fileno(Out())) != 0) {
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(Out(), "%zu device%s on %zu adapter%s in %.1f s\n", table.rows().size(),
                     table.rows().size() == 1 ? "" : "s", adapters.size(),
                     adapters.size() == 1 ? "" : "s", took);
        // The login hint appears only when Vuzo268 rows were found and no serial numbers were
        // asked for.
        const bool codes =
            std::any_of(table.rows().begin(), table.rows().end(),
                        [](const DeviceRow& row) { return row.family == "vuzo268"; });
        if (codes && serials == nullptr) {
            std::fprintf(Out(),
                         "Vuzo268 answers carry a code, not the serial number: give the cameras' "
                         "login (--user, --password-file) to read it from them\n");
        }
    }
    // An empty table exits with kExitFailed even when nothing else went wrong.
    const int status = table.rows().empty() ? kExitFailed : kExitOk;
    if (serials != nullptr && serials->abandoned()) {
        // Queries still running may call back until the process ends: no exit handlers run
        // under them.
        std::fflush(Out());
        std::fflush(stderr);
        // _Exit does not flush stdio buffers, hence the two flushes just above; local objects such
        // as `serials` are not destroyed either.
        std::_Exit(status);
    }
    return status;
}

}  // namespace kestrine::tool
