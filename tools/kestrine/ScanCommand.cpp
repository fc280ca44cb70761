#include "ScanCommand.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceTable.h"
#include "Kestrine/discovery/XRV1109Search.h"
#include "Kestrine/discovery/XVuzo268Search.h"
#include "Kestrine/discovery/XZynqSearch.h"
#include "Kestrine/runtime/NetCardInfo.h"
#include "TerminalText.h"

namespace kestrine::tool {

namespace {

struct FamilySearch {
    const char* name;
    XINetworkSearch* search;
};

// Devices skip answers under load: the request goes out again at this pace while the scan runs.
constexpr auto kResendEvery = std::chrono::seconds(1);
// Pause between polls that found nothing.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);

}  // namespace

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

int ScanCommand::Run(const GlobalOptions& /*options*/) {
    // Every local IPv4 address with its interface's name.
    std::map<std::string, std::string> names;
    std::vector<std::string> chosen;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      address, sizeof(address));
            names[address] = entry->ifa_name;
            for (const std::string& wanted : interfaces_) {
                if (wanted == entry->ifa_name) chosen.push_back(address);
            }
        }
        freeifaddrs(list);
    }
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
    const bool all = family_ == "all";
    if (all || family_ == "rv1109") {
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

    for (FamilySearch& family : families) family.search->set_adapter_addresses(chosen);

    DeviceTable table;
    table.set_adapter_names(names);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds_));
    auto next_request = start;
    while (Clock::now() < deadline) {
        if (Clock::now() >= next_request) {
            for (FamilySearch& family : families) family.search->SearchReq();
            next_request += kResendEvery;
        }
        bool progress = false;
        for (FamilySearch& family : families) {
            // Answers go into the table as they come; a device that answers on and on, or a
            // flood of datagrams, holds no memory beyond its row.
            if (table.Collect(family.name, *family.search) > 0) progress = true;
        }
        if (!progress) std::this_thread::sleep_for(kIdlePoll);
    }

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
    }
    return table.rows().empty() ? kExitFailed : kExitOk;
}

}  // namespace kestrine::tool
