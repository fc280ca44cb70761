#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kestrine::test {

// Firmware files in the test's temporary folder, removed with the object.
class FirmwareFiles {
public:
    FirmwareFiles() = default;
    FirmwareFiles(const FirmwareFiles&) = delete;
    FirmwareFiles& operator=(const FirmwareFiles&) = delete;
    ~FirmwareFiles() {
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    // A new file holding `content`; its path.
    template <typename Bytes>
    std::string Write(const Bytes& content) {
        const std::string path = ::testing::TempDir() + "firmware-" + std::to_string(getpid()) +
                                 "-" + std::to_string(paths_.size());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        paths_.push_back(path);
        return path;
    }

private:
    std::vector<std::string> paths_;
};

}  // namespace kestrine::test
