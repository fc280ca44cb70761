#pragma once

#include "Kestrine/KestrineApi.h"
#include "Kestrine/discovery/XINetworkSearch.h"

// Finds Vuzo268 cameras: a 32-byte broadcast to ports 9985, 9981 and 9983; answers are 128- or
// 148-byte records, reassembled per endpoint across datagrams. Check each with
// XVuzo268ParaParse::Parse.
class KESTRINE_API XVuzo268Search : public XINetworkSearch {
public:
    static XVuzo268Search* Get();

    void SearchReq() override;
    int SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) override;
    ~XVuzo268Search() override;

    // Appends a datagram to an endpoint's buffer and moves every complete record into out,
    // with from_ip as sender. A datagram that does not fit the buffer is dropped whole.
    static void Reassemble(XUdpServer& server, const char* data, int count,
                           const std::string& from_ip,
                           std::vector<std::shared_ptr<ts_SearchRspMsg>>& out);

protected:
    XVuzo268Search() = default;
};
