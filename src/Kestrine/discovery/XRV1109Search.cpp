/*
 * Runs the RV1109 search as one process-wide object. SearchReq needs the multicast port as well,
 * makes endpoints that join the server_ip_ group, and sends each a JSON discovery request
 * addressed to server_ip_ and multicast_port_. SearchRsp polls every endpoint once without waiting
 * and keeps only datagrams that parse as an object whose "Cmd" is "DiscoveryMatch".
 */
#include "Kestrine/discovery/XRV1109Search.h"

#include <json/value.h>

#include <cstring>

#include "Kestrine/discovery/RV1109Request.h"
#include "Kestrine/runtime/DeviceJson.h"
#include "Kestrine/runtime/XLog.h"

using kestrine::RV1109Request;

XRV1109Search* XRV1109Search::Get() {
    // A function-local static: made on the first call, once, even when threads race to it.
    static XRV1109Search search;
    return &search;
}

// Clearing drops this object's hold on the endpoint records; a record shared with a copy lives on
// in that copy.
XRV1109Search::~XRV1109Search() { udp_servers_.clear(); }

void XRV1109Search::SearchReq() {
    if (!checkSettings(true)) return;
    createEndpoints(false, true, "RV1109 IPCCamera serivce");
    for (const auto& server : udp_servers_) {
        // Every endpoint's request carries an identifier of its own.
        const std::string request = RV1109Request::RequestText(RV1109Request::NewRequestId());
        // An endpoint whose socket is negative sends nothing, yet the start line is still logged
        // for it.
        if (server->udp && server->udp->sock() >= 0) {
            server->udp->SendTo(request.data(), static_cast<int>(request.size()), server_ip_,
                                multicast_port_);
        }
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "RV1109 IPCCamera serivce start serach");
    }
}

bool XRV1109Search::IsAnswer(const char* payload, int count) {
    if (payload == nullptr || count < 1) return false;
    // The text ends at the first zero byte or after count bytes, whichever comes first, so the
    // received buffer needs no terminator.
    const size_t length = strnlen(payload, static_cast<size_t>(count));
    Json::Value root;
    if (!kestrine::ParseDeviceJson(payload, payload + length, &root)) return false;
    if (!root.isObject()) return false;
    const Json::Value& cmd = root["Cmd"];
    // Only a string "Cmd" equal to "DiscoveryMatch" counts; any other kind or text is dropped.
    return cmd.isString() && cmd.asString() == "DiscoveryMatch";
}

int XRV1109Search::SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) {
    char buf[XUdp::kMaxDatagram + 1];
    for (const auto& server : udp_servers_) {
        std::string from_ip;
        const int count = receiveOne(*server, buf, from_ip);
        if (count < 1 || !IsAnswer(buf, count)) continue;
        // The payload is stored with a terminating zero, so a full-size one loses its last byte.
        out.push_back(makeAnswer(*server, from_ip, buf, std::min(count, 1023)));
        XLog::log(XLOG_INFO, __FILE__, __LINE__,
                  "RV1109 IPCCamera serivce serach response, response ip is: %s", from_ip.c_str());
    }
    // The count includes records the caller already held in out.
    return static_cast<int>(out.size());
}
