#pragma once

#include <sys/types.h>

#include <string>

#include "UsbTestbed.h"

namespace kestrine::devsim {

// The USB disk a UVC camera presents in storage mode, on a testbed: the USB device, its mass
// storage interface, the SCSI host, target and device ("Linux", "File-Stor Gadget"), the disk
// sdX and its partition sdX1, mounted (in the testbed's /proc/self/mountinfo) on a folder of the
// real file system that stands in for the volume.
class StorageGadget {
public:
    // `folder`: where the volume's files live; empty: a new temporary folder, removed at the end.
    // `device`: for a folder where a file system is mounted for real, that file system's device
    // number (st_dev), which the partition then carries so that the real mount and the testbed's
    // mount table agree; 0: a number of the gadget's own.
    StorageGadget(UsbTestbed& testbed, std::string folder = "", dev_t device = 0);
    ~StorageGadget();
    StorageGadget(const StorageGadget&) = delete;
    StorageGadget& operator=(const StorageGadget&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }
    const std::string& partition() const { return partition_name_; }

    // Plugs the disk in and mounts it, once: umockdev keeps a removed disk's /sys/block link, so
    // a disk comes back as a new StorageGadget. Takes it away (unmounted, "remove" said, gone).
    bool Present();
    void Withdraw();
    bool present() const { return present_; }

private:
    std::string record() const;

    UsbTestbed& testbed_;
    std::string error_;
    std::string folder_;
    bool own_folder_ = false;
    bool present_ = false;
    bool presented_ = false;
    int number_ = 0;
    unsigned partition_major_ = 8;
    unsigned partition_minor_ = 0;
    std::string partition_name_;
    std::string usb_syspath_;
    std::string chain_[6];  // interface, host, target, scsi device, disk, partition
};

}  // namespace kestrine::devsim
