#pragma once

#include <string>
#include <vector>

namespace kestrine::platform {

// The mounted volumes of the USB disks a camera presents in storage mode: block devices whose
// USB vendor and model read "Linux" and "File-Stor Gadget", with the mount point that
// /proc/self/mountinfo gives their device number. A mount point stands in for a drive letter.
class StorageVolumes {
public:
    struct Volume {
        std::string name;         // the kernel's device name, e.g. sdb1
        std::string mount_point;  // where the whole file system is mounted
    };

    // Mounted gadget volumes ordered by device name, at most 16; empty when udev cannot be read.
    static std::vector<Volume> FindGadgetVolumes();
};

}  // namespace kestrine::platform
