/*
 * Compares HardwareAddress::FirstEthernetNode with the same choice made from sysfs: among links of
 * type 1 that have an address, the one with the lowest ifindex. The node's low 48 bits are printed
 * as lowercase colon-separated hex and must equal the sysfs address text. When no such link
 * exists, the node must be 0.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Kestrine/platform/HardwareAddress.h"

using kestrine::platform::HardwareAddress;

namespace {

// Returns the first line of the file, or an empty string when the file cannot be opened.
std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The same answer from sysfs: the Ethernet link (type 1) with the lowest index.
std::string FirstEthernetFromSysfs() {
    long best_index = -1;
    std::string best;
    std::error_code error;
    // The error_code overload leaves the loop empty, instead of throwing, when /sys/class/net
    // cannot be read.
    for (const auto& link : std::filesystem::directory_iterator("/sys/class/net", error)) {
        if (ReadLine(link.path() / "type") != "1") continue;
        const std::string address = ReadLine(link.path() / "address");
        if (address.empty()) continue;
        const long index = std::stol(ReadLine(link.path() / "ifindex"));
        if (best_index < 0 || index < best_index) {
            best_index = index;
            best = address;
        }
    }
    return best;
}

TEST(HardwareAddress, FirstEthernetAdapterByInterfaceIndex) {
    const uint64_t node = HardwareAddress::FirstEthernetNode();
    const std::string expected = FirstEthernetFromSysfs();
    if (expected.empty()) {
        EXPECT_EQ(node, 0u);
        return;
    }
    // 17 characters hold six two-digit bytes and five colons, plus the terminator. The top byte,
    // node >> 40, is printed first.
    char text[18];
    std::snprintf(
        text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
        static_cast<unsigned>(node >> 40 & 0xFF), static_cast<unsigned>(node >> 32 & 0xFF),
        static_cast<unsigned>(node >> 24 & 0xFF), static_cast<unsigned>(node >> 16 & 0xFF),
        static_cast<unsigned>(node >> 8 & 0xFF), static_cast<unsigned>(node & 0xFF));
    EXPECT_EQ(text, expected);
}

}  // namespace
