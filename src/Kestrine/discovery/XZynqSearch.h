#pragma once

#include "Kestrine/KestrineApi.h"
#include "Kestrine/discovery/XINetworkSearch.h"

// Finds Zynq keyboards: "Come on baby!" to a multicast group; answers begin with a fixed
// 9-byte prefix. Apply XZynqParaParse to the record behind the prefix.
class KESTRINE_API XZynqSearch : public XINetworkSearch {
public:
    static XZynqSearch* Get();

    void SearchReq() override;
    int SearchRsp(std::vector<std::shared_ptr<ts_SearchRspMsg>>& out) override;
    ~XZynqSearch() override;

protected:
    XZynqSearch() = default;
};
