/*
 * Runs Zynq discovery. SearchReq sends the fixed request from each endpoint with an open socket to
 * the configured address and multicast port. SearchRsp reads at most one datagram per endpoint and
 * keeps only those that start with the answer prefix. Kept answers are passed on whole, prefix
 * included. Get returns one shared instance.
 */
#include "Kestrine/discovery/XZynqSearch.h"

#include "Kestrine/discovery/ZynqProtocol.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::ZynqProtocol;

XZynqSearch* XZynqSearch::Get() {
    static XZynqSearch search;
    return &search;
}

XZynqSearch::~XZynqSearch() { udp_servers_.clear(); }

void XZynqSearch::SearchReq() {
    if (!checkSettings(true)) return;
    createEndpoints(false, true, "Keybord service");
    for (const auto& server : udp_servers_) {
        if (server->udp && server->udp->sock() >= 0) {
            server->udp->SendTo(ZynqProtocol::kRequest,
                                static_cast<int>(ZynqProtocol::kRequestSize), server_ip_,
                                multicast_port_);
        }
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "Keybord service start serach");
    }
}

int XZynqSearch::SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) {
    char buf[XUdp::kMaxDatagram];
    for (const auto& server : udp_servers_) {
        std::string from_ip;
        const int count = receiveOne(*server, buf, from_ip);
        if (count < 1) continue;
        // Datagrams without the prefix are dropped, but they are still logged with their sender
        // below.
        if (ZynqProtocol::IsZynqAnswer(reinterpret_cast<const uint8_t*>(buf),
                                       static_cast<size_t>(count))) {
            out.push_back(makeAnswer(*server, from_ip, buf, count));
        }
        XLog::log(XLOG_INFO, __FILE__, __LINE__,
                  "Keybord service serach response, response ip is: %s", from_ip.c_str());
    }
    // out is never cleared, so the count includes entries the caller already held.
    return static_cast<int>(out.size());
}
