#pragma once

#include <cstdint>

// Where the tool looks for devices and where the simulators answer, unless told otherwise. The
// library has no defaults of its own: the host sets every address and port.
namespace kestrine::defaults {

// RV1109 cameras: JSON discovery to a multicast group.
constexpr const char* kRV1109Group = "239.255.11.9";
constexpr uint16_t kRV1109DevicePort = 11090;  // where devices listen
constexpr uint16_t kRV1109LocalPort = 11100;   // first local port; one more per adapter

// Zynq keyboards: "Come on baby!" to a multicast group.
constexpr const char* kZynqGroup = "239.255.20.3";
constexpr uint16_t kZynqDevicePort = 20300;
constexpr uint16_t kZynqLocalPort = 20310;

// Vuzo268 cameras: a broadcast to the fixed device ports 9985, 9981 and 9983.
constexpr const char* kVuzo268Broadcast = "255.255.255.255";
constexpr uint16_t kVuzo268DevicePort = 9985;  // the port a simulated device listens on
constexpr uint16_t kVuzo268LocalPort = 26800;

}  // namespace kestrine::defaults
