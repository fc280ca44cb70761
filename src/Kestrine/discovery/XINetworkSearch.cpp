/*
 * Holds the settings, endpoints and record building shared by the family searches. A search checks
 * its settings with checkSettings, makes its endpoints once with createEndpoints, then polls each
 * endpoint with receiveOne and turns what arrives into records with makeAnswer. The endpoint list,
 * the settings and bound_ are the state these steps share.
 */
#include "Kestrine/discovery/XINetworkSearch.h"

#include <cstring>

#include "Kestrine/platform/SocketStartup.h"
#include "Kestrine/runtime/NetCardInfo.h"
#include "Kestrine/runtime/XLog.h"

XINetworkSearch::XUdpServer::XUdpServer() : buf(new char[kBufferSize]()) {}

// The buffer belongs to the record, not to a search: copies of a search share the records, and
// the last owner releases it.
XINetworkSearch::XUdpServer::~XUdpServer() { delete[] buf; }

XINetworkSearch::~XINetworkSearch() = default;

void XINetworkSearch::set_server_ip(const char* ip) {
    // Zeroing first and copying at most 15 bytes keeps the address terminated; a null pointer
    // leaves it empty, which checkSettings then refuses.
    std::memset(server_ip_, 0, sizeof(server_ip_));
    if (ip != nullptr) std::strncpy(server_ip_, ip, sizeof(server_ip_) - 1);
}

void XINetworkSearch::set_server_port(uint16_t port) { server_port_ = port; }

void XINetworkSearch::set_multicast_port(uint16_t port) { multicast_port_ = port; }

bool XINetworkSearch::checkSettings(bool need_multicast_port) const {
    // The address and port are always required; the multicast port only when the caller asks for
    // it.
    if (server_ip_[0] != '\0' && server_port_ != 0 &&
        (!need_multicast_port || multicast_port_ != 0)) {
        return true;
    }
    const std::string text = std::string("search requst info error--") +
                             "server ip: " + server_ip_ +
                             ", server port: " + std::to_string(server_port_) +
                             ", multicast port: " + std::to_string(multicast_port_);
    XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "%s", text.c_str());
    return false;
}

void XINetworkSearch::createEndpoints(bool broadcast, bool join_group, const char* service) {
    // bound_ is set even when no address was found, so later calls, and later changes to the
    // addresses or port, make no endpoints.
    if (bound_) return;
    std::vector<std::string> addresses = adapter_addresses_;
    // Only when no addresses were given are the physical adapter addresses asked for.
    if (addresses.empty()) NetCardInfo::GetPhyNetCardIp(addresses);
    udp_servers_.clear();
    uint16_t port = server_port_;
    for (const std::string& address : addresses) {
        auto server = std::make_shared<XUdpServer>();
        server->udp = std::make_shared<XUdp>();
        kestrine::platform::SocketStartup::StartOnce();
        server->udp->Bind(address, port, broadcast);
        if (join_group) server->udp->JoinMulticastGroup(address, server_ip_);
        server->len = 0;
        server->local_ip = address;
        udp_servers_.push_back(server);
        XLog::log(XLOG_INFO, __FILE__, __LINE__, "%s create bind, server ip:%s, port:%d", service,
                  address.c_str(), port);
        // Each next adapter binds the next port: server_port_ 9000 with three addresses binds
        // 9000, 9001 and 9002; the 16-bit cast wraps past 65535 to 0.
        port = static_cast<uint16_t>(port + 1);
    }
    bound_ = true;
}

int XINetworkSearch::receiveOne(XUdpServer& server, char* buf, std::string& from_ip) {
    // A record without an endpoint reports -1, which callers read as nothing received.
    if (!server.udp) return -1;
    uint16_t from_port = 0;
    return server.udp->RecvFrom(buf, from_ip, from_port);
}

std::shared_ptr<ts_SearchRspMsg> XINetworkSearch::makeAnswer(const XUdpServer& server,
                                                             const std::string& from_ip,
                                                             const char* payload, int count) {
    auto answer = std::make_shared<ts_SearchRspMsg>();
    // make_shared value-initializes the record, so copying at most 15 bytes leaves local_ip
    // zero-terminated and zero-padded.
    std::memcpy(answer->local_ip, server.local_ip.data(),
                std::min(server.local_ip.size(), sizeof(answer->local_ip) - 1));
    std::memcpy(answer->ip, from_ip.data(), std::min(from_ip.size(), sizeof(answer->ip)));
    // A count over 1024 is cut to 1024; a count below 1 copies nothing, and len takes the count as
    // given.
    const int stored = std::min(count, static_cast<int>(sizeof(answer->data)));
    if (stored > 0) std::memcpy(answer->data, payload, static_cast<size_t>(stored));
    answer->len = stored;
    return answer;
}
