/*
 * Runs Vuzo268 discovery over the endpoints the base class creates. SearchReq sends one request
 * per endpoint to every device port, and each request names a port that rises by one per endpoint
 * from server_port_. SearchRsp reads at most one datagram per endpoint and hands it to Reassemble.
 * Reassemble keeps partial records in the endpoint's own buffer and length, so a record split over
 * datagrams is joined on a later SearchRsp call. Get returns one shared instance.
 */
#include "Kestrine/discovery/XVuzo268Search.h"

#include <algorithm>
#include <cstring>

#include "Kestrine/discovery/Vuzo268Reassembly.h"
#include "Kestrine/discovery/Vuzo268Request.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::Vuzo268Reassembly;
using kestrine::Vuzo268Request;

XVuzo268Search* XVuzo268Search::Get() {
    static XVuzo268Search search;
    return &search;
}

XVuzo268Search::~XVuzo268Search() { udp_servers_.clear(); }

void XVuzo268Search::SearchReq() {
    if (!checkSettings(false)) return;
    createEndpoints(true, false, "Vuzo268 IPCCamera serivce");
    uint16_t port = server_port_;
    for (const auto& server : udp_servers_) {
        // The request is built per endpoint because it carries that endpoint's port.
        const auto request = Vuzo268Request::Build(port);
        // Sends only from an endpoint with an open socket, and only when a target address is set;
        // otherwise this endpoint is skipped silently, apart from the log line.
        if (server->udp && server->udp->sock() >= 0 && server_ip_[0] != '\0') {
            for (const uint16_t device_port : Vuzo268Request::kDevicePorts) {
                server->udp->SendTo(reinterpret_cast<const char*>(request.data()),
                                    static_cast<int>(request.size()), server_ip_, device_port);
            }
        }
        XLog::log(XLOG_INFO, __FILE__, __LINE__,
                  "Vuzo268 IPCCamera serivce start serach, port is: %d", port);
        // Advances even when nothing was sent, so the endpoint at position n (from 0) always
        // advertises server_port_ + n; the cast wraps 65535 to 0.
        port = static_cast<uint16_t>(port + 1);
    }
}

void XVuzo268Search::Reassemble(XUdpServer& server, const char* data, int count,
                                const std::string& from_ip,
                                std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) {
    // Ties the endpoint buffer to the reassembly capacity, so Append and TakeRecord can treat
    // server.buf as exactly kCapacity bytes.
    static_assert(XUdpServer::kBufferSize == Vuzo268Reassembly::kCapacity);
    if (data == nullptr || count < 1) return;
    auto* buf = reinterpret_cast<uint8_t*>(server.buf);
    // Clamps a stored length that is negative or beyond the buffer before it is used as a fill
    // level.
    size_t len = static_cast<size_t>(std::clamp(server.len, 0, XUdpServer::kBufferSize));
    Vuzo268Reassembly::Append(buf, len, reinterpret_cast<const uint8_t*>(data),
                              static_cast<size_t>(count));
    char record[Vuzo268Reassembly::kLongRecordSize];
    // Loops because one datagram can complete several records, and TakeRecord returns 0 once no
    // whole record remains. The remaining len is written back afterwards, so leftover bytes wait
    // for the next datagram.
    while (const size_t size = Vuzo268Reassembly::TakeRecord(buf, len, record, sizeof(record))) {
        out.push_back(makeAnswer(server, from_ip, record, static_cast<int>(size)));
        XLog::log(XLOG_INFO, __FILE__, __LINE__,
                  "Vuzo268 IPCCamera service serach response, response ip is: %s", from_ip.c_str());
    }
    server.len = static_cast<int>(len);
}

int XVuzo268Search::SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) {
    char buf[XUdp::kMaxDatagram];
    for (const auto& server : udp_servers_) {
        std::string from_ip;
        const int count = receiveOne(*server, buf, from_ip);
        if (count < 1) continue;
        Reassemble(*server, buf, count, from_ip, out);
    }
    // out is never cleared here, so the count includes entries the caller already held.
    return static_cast<int>(out.size());
}
