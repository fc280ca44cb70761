#pragma once

#include <fstream>
#include <string>

namespace kestrine::platform {

enum class RegularFileOpen {
    Opened,
    Failed,      // missing, unreadable
    NotRegular,  // a FIFO, device, socket or directory
};

// Opens `path` for reading in binary mode with `extra` flags (std::ios::ate, for instance), but
// only when it is a regular file. The check happens on a descriptor opened without blocking, so
// a FIFO without a writer or a device that waits for its carrier cannot hang the caller, and the
// stream reads the very file checked, even if the name is swapped meanwhile.
RegularFileOpen OpenRegularFile(const std::string& path, std::ifstream& file,
                                std::ios::openmode extra = std::ios::openmode());

}  // namespace kestrine::platform
