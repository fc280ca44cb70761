/*
 * Plays a removable disk with one partition on a shared UsbTestbed. The constructor picks the
 * numbers and names, and builds the chain of sysfs paths from the USB device down to the
 * partition. record() turns them into one umockdev record, and Present() adds that record, writes
 * the partition's mount line and sends "add". Withdraw() undoes those steps in reverse. The
 * volume's contents are an ordinary folder of the real file system: either one that is given, or a
 * temporary one this object makes and later deletes. A gadget is presented at most once, and the
 * destructor withdraws whatever is still present.
 */
#include "StorageGadget.h"

#include <stdlib.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>

namespace kestrine::devsim {

StorageGadget::StorageGadget(UsbTestbed& testbed, std::string folder, dev_t device)
    : testbed_(testbed), folder_(std::move(folder)) {
    // A testbed that is down leaves the gadget with its error and no numbers allocated, so ok() is
    // false and Present() does nothing.
    if (!testbed_.ok()) {
        error_ = testbed_.error();
        return;
    }
    if (folder_.empty()) {
        // mkdtemp replaces the XXXXXX in place, so the pattern string itself becomes the new
        // folder's path.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrine-volume-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error_ = "cannot make a folder for the volume";
            return;
        }
        folder_ = pattern;
        // Only a folder made here is deleted by the destructor; a folder that was passed in is
        // left alone.
        own_folder_ = true;
    }
    // number_ picks the disk's name and numbers: 0 gives sdb, disk minor 16 and partition 8:17
    // (16*1+1); 1 gives sdc and partition 8:33.
    number_ = testbed_.Allocate("scsi-host");
    // A real device number, split with major() and minor(), makes the partition match the mount
    // that really backs the folder.
    partition_major_ = device != 0 ? major(device) : 8;
    partition_minor_ = device != 0 ? minor(device) : 16 * (number_ + 1) + 1;
    // The USB port comes from the counter that the other simulated devices also draw from, so two
    // devices never share a port: the first device on an empty testbed gets 1-1.
    const int usb_number = testbed_.Allocate("usb-port");
    const std::string port = "1-" + std::to_string(usb_number + 1);
    const std::string host = "host" + std::to_string(number_);
    const std::string target = "target" + std::to_string(number_) + ":0:0";
    const std::string lun = std::to_string(number_) + ":0:0:0";
    // The letter wraps after 24 disks: number_ 24 gives sdb again.
    const std::string disk = std::string("sd") + static_cast<char>('b' + number_ % 24);
    partition_name_ = disk + "1";
    usb_syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    // Each entry extends the one before it, from the interface under the USB device down to the
    // partition; Withdraw walks the same array backwards.
    chain_[0] = usb_syspath_ + "/" + port + ":1.0";
    chain_[1] = chain_[0] + "/" + host;
    chain_[2] = chain_[1] + "/" + target;
    chain_[3] = chain_[2] + "/" + lun;
    chain_[4] = chain_[3] + "/block/" + disk;
    chain_[5] = chain_[4] + "/" + partition_name_;
}

// Withdraw runs first, so the mount line and the devices leave the testbed before the folder goes;
// errors from removing the folder are ignored.
StorageGadget::~StorageGadget() {
    Withdraw();
    if (own_folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Builds the record for the USB device and the six devices of chain_, parents first, each path
// with its leading /sys cut off. The disk always carries major 8 and minor 16*(number_+1); only
// the partition takes its numbers from a real device.
std::string StorageGadget::record() const {
    const auto path = [](const std::string& syspath) { return syspath.substr(4); };
    const int disk_minor = 16 * (number_ + 1);
    std::string out;
    out += "P: " + path(usb_syspath_) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    out += "A: idVendor=0525\nA: idProduct=a4a5\nA: manufacturer=Linux\n";
    out += "A: product=File-Stor Gadget\nA: busnum=1\nA: speed=480\n\n";
    out += "P: " + path(chain_[0]) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usb-storage\n";
    out += "A: bInterfaceNumber=00\nA: bInterfaceClass=08\n\n";
    out += "P: " + path(chain_[1]) + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n\n";
    out += "P: " + path(chain_[2]) + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n\n";
    out += "P: " + path(chain_[3]) + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\n";
    out += "A: vendor=Linux   \nA: model=File-Stor Gadget\nA: type=0\n\n";
    const std::string disk = chain_[4].substr(chain_[4].rfind('/') + 1);
    out += "P: " + path(chain_[4]) + "\nN: " + disk + "\n";
    out += "E: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + disk + "\n";
    out += "E: ID_VENDOR=Linux\nE: ID_MODEL=File-Stor_Gadget\nE: ID_BUS=usb\n";
    out += "E: MAJOR=8\nE: MINOR=" + std::to_string(disk_minor) + "\n";
    out += "A: removable=1\nA: dev=8:" + std::to_string(disk_minor) + "\n\n";
    out += "P: " + path(chain_[5]) + "\nN: " + partition_name_ + "\n";
    out += "E: SUBSYSTEM=block\nE: DEVTYPE=partition\nE: DEVNAME=/dev/" + partition_name_ + "\n";
    out += "E: ID_VENDOR=Linux\nE: ID_MODEL=File-Stor_Gadget\nE: ID_BUS=usb\n";
    const std::string major_text = std::to_string(partition_major_);
    const std::string minor_text = std::to_string(partition_minor_);
    out += "E: MAJOR=" + major_text + "\nE: MINOR=" + minor_text + "\n";
    out += "A: partition=1\nA: dev=" + major_text + ":" + minor_text + "\n";
    return out;
}

bool StorageGadget::Present() {
    // Already present, or broken: the current state is the answer.
    if (!ok() || present_) return present_;
    if (presented_) {
        error_ = "a storage gadget is presented once";
        return false;
    }
    // Set before Add, so a refused record still uses up the one presentation, and the error then
    // keeps later calls returning false.
    presented_ = true;
    std::string failure;
    if (!testbed_.Add(record(), &failure)) {
        error_ = "umockdev refused the storage gadget: " + failure;
        return false;
    }
    // The mount ID is 500 + number_ and the parent is 1. For example, number_ 0 with the folder
    // /tmp/My Vol gives "500 1 8:17 / /tmp/My\040Vol rw,relatime - vfat /dev/sdb1 rw".
    const std::string number = std::to_string(500 + number_);
    // Spaces in a mount point are written as \040, as the kernel does.
    std::string mount_point;
    for (char c : folder_) mount_point += c == ' ' ? std::string("\\040") : std::string(1, c);
    testbed_.SetMount(partition_name_, number + " 1 " + std::to_string(partition_major_) + ":" +
                                           std::to_string(partition_minor_) + " / " + mount_point +
                                           " rw,relatime - vfat /dev/" + partition_name_ + " rw");
    // The mount is in place before the add event, so a program reacting to that event already
    // finds the partition mounted.
    present_ = true;
    testbed_.Uevent(chain_[5], "add");
    return true;
}

// Unmounts, announces the removal, then removes the devices child first (partition down to
// interface) and the USB device last; a second call returns at once.
void StorageGadget::Withdraw() {
    if (!present_) return;
    present_ = false;
    testbed_.RemoveMount(partition_name_);
    testbed_.Uevent(chain_[5], "remove");
    for (int i = 5; i >= 0; --i) testbed_.Remove(chain_[i]);
    testbed_.Remove(usb_syspath_);
}

}  // namespace kestrine::devsim
