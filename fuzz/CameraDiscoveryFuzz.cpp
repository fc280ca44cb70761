// A discovery line as the tool reads it: the device's addresses and scopes inside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CameraDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrine::tool::camera::ParseDiscovery(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
