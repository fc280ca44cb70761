#pragma once

#include "Kestrine/KestrineApi.h"
#include "Kestrine/discovery/XINetworkSearch.h"

// Finds RV1109 cameras: a JSON request to a multicast group, JSON answers whose "Cmd" is
// "DiscoveryMatch". Apply XRV1109ParaParse to each answer's payload.
class KESTRINE_API XRV1109Search : public XINetworkSearch {
public:
    static XRV1109Search* Get();

    void SearchReq() override;
    int SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) override;
    ~XRV1109Search() override;

    // Whether a payload (zero-terminated text within count bytes) is a discovery answer.
    static bool IsAnswer(const char* payload, int count);

protected:
    XRV1109Search() = default;
};
