#include "TcpCheckCommand.h"

#include <json/json.h>

#include <cstdio>
#include <string>

#include "Kestrine/runtime/XTcp.h"
#include "TerminalText.h"

namespace kestrine::tool {

CLI::App* TcpCheckCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("tcp-check", "Tell whether a TCP port accepts connections");
    sub->add_option("host", host_, "Host name or IPv4 address")->required();
    sub->add_option("port", port_, "TCP port")->required()->check(CLI::Range(1, 65535));
    sub->add_option("-W,--timeout", timeout_ms_, "Milliseconds to wait for the connection")
        ->check(CLI::Range(1, 600000));
    sub->add_flag("--json", json_, "Print the outcome as JSON");
    return sub;
}

int TcpCheckCommand::Run(const GlobalOptions&) {
    const std::string ip = GetIpByHost(host_);
    if (ip.empty()) {
        std::fprintf(stderr, "kestrine: unknown host %s\n", host_.c_str());
        return kExitUsage;
    }
    XTcp tcp;
    const bool open = tcp.Connect(ip.c_str(), port_, timeout_ms_);
    tcp.Close();
    if (json_) {
        Json::Value result;
        result["host"] = host_;
        result["ip"] = ip;
        result["port"] = port_;
        result["open"] = open;
        PrintJson(result);
    } else {
        std::fprintf(Out(), "%s:%u %s\n", Printable(host_).c_str(), static_cast<unsigned>(port_),
                     open ? "accepts connections" : "does not accept connections");
    }
    return open ? kExitOk : kExitFailed;
}

}  // namespace kestrine::tool
