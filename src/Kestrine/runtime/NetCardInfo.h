#pragma once

#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"

// The local adapters' IPv4 addresses that device searches send from, and the address that
// carries the default route.
class KESTRINE_API NetCardInfo {
public:
    // Appends every IPv4 address of each adapter that has a default gateway, adapters in
    // interface order. 0 on success (also when nothing was appended), -1 when the adapters or
    // routes cannot be read.
    static int GetPhyNetCardIp(std::vector<std::string>& ips);

    // Stores the first address of the interface of the default route with the lowest metric
    // (the earlier route on a tie). 1 when stored; 0 without a usable default route or address;
    // -1 when the routing table cannot be read or is empty. ip is left alone unless stored.
    static int GetCurrentUsingIp(std::string& ip);

private:
    struct ForwardTable;
    // The routing table, or null when it cannot be read; the order flag asks for sorted rows.
    static ForwardTable* GetIpForwardTable(int order);
    static void FreeIpForwardTable(ForwardTable* table);
};
