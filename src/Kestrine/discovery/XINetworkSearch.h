#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XUdp.h"

// One answer to a search: the sender's address and the payload as received.
struct ts_SearchRspMsg {
    char ip[16];        // sender's dotted address, zero-padded
    int len;            // payload bytes stored in data
    char data[1024];    // the payload, zero bytes after it
    char local_ip[16];  // the local adapter address that received it, zero-padded
};

// The base of the family searches: one UDP endpoint per local adapter address, a request sent
// from each of them, and the answers collected by polling. Driven by one host thread at a time.
class KESTRINE_API XINetworkSearch {
public:
    // One adapter's endpoint with its receive buffer.
    struct XUdpServer {
        XUdpServer();
        std::shared_ptr<XUdp> udp;
        int len = 0;           // bytes held in buf (families that reassemble records)
        char* buf;             // kBufferSize bytes, owned by this record
        std::string local_ip;  // the adapter address the endpoint belongs to
        ~XUdpServer();
        XUdpServer(const XUdpServer&) = delete;
        XUdpServer& operator=(const XUdpServer&) = delete;

        static constexpr int kBufferSize = 2048;
    };

    XINetworkSearch(const XINetworkSearch&) = default;
    XINetworkSearch& operator=(const XINetworkSearch&) = default;
    virtual ~XINetworkSearch();

    void set_server_ip(const char* ip);
    void set_server_port(uint16_t port);
    void set_multicast_port(uint16_t port);
    // Searches from these adapter addresses instead of those with a default gateway (empty: the
    // usual ones). Set before the first SearchReq: the endpoints are made once.
    void set_adapter_addresses(const std::vector<std::string>& addresses) {
        adapter_addresses_ = addresses;
    }
    const char* server_ip() const { return server_ip_; }
    uint16_t server_port() const { return server_port_; }
    uint16_t multicast_port() const { return multicast_port_; }

    // Sends the family's request from every adapter (creating the endpoints on the first call).
    virtual void SearchReq() = 0;
    // Collects the answers waiting on every endpoint into out, without waiting; returns the
    // size of out. The vector is never cleared here.
    virtual int SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) = 0;

protected:
    XINetworkSearch() = default;

    // The common checks: false (with the joined debug record) when a setting is missing.
    bool checkSettings(bool need_multicast_port) const;
    // Creates one endpoint per adapter address on the first call: binds server_port_ and up,
    // joins server_ip_ when join_group is set, logs "<service> create bind" with each address
    // and port.
    void createEndpoints(bool broadcast, bool join_group, const char* service);
    // One receive attempt on an endpoint; the byte count (below 1: nothing) and the sender's
    // 16-character address.
    static int receiveOne(XUdpServer& server, char* buf, std::string& from_ip);
    // A record made of the sender address, the first count bytes of payload and the address of
    // the adapter whose endpoint received it.
    static std::shared_ptr<ts_SearchRspMsg> makeAnswer(const XUdpServer& server,
                                                       const std::string& from_ip,
                                                       const char* payload, int count);

    std::vector<std::shared_ptr<XUdpServer>> udp_servers_;
    char server_ip_[16] = {};
    uint16_t server_port_ = 0;
    uint16_t multicast_port_ = 0;
    bool bound_ = false;
    std::vector<std::string> adapter_addresses_;
};
