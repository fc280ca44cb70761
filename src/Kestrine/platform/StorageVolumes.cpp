/*
 * Finds mounted file systems on USB storage-gadget disks. udev enumerates the block devices, and
 * IsGadget keeps those whose vendor and model identify the gadget. Each kept device's number is
 * then looked up in the mount table, read once from /proc/self/mountinfo. Devices with no mount of
 * their whole file system are dropped, and the rest are sorted by name and capped at kMaxVolumes.
 */
#include "Kestrine/platform/StorageVolumes.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "Kestrine/platform/UdevHandles.h"
#include "Kestrine/upgrade/MountInfo.h"

namespace kestrine::platform {

namespace {

// After sorting, only the first 16 names are kept.
constexpr size_t kMaxVolumes = 16;  // drive letters A to P
// Bounds how much of mountinfo is read. The check runs before each 4096-byte read, so the text can
// reach at most kMaxMountInfo + 4095 bytes.
constexpr size_t kMaxMountInfo = 4 * 1024 * 1024;

// Only trailing spaces, tabs and newlines are removed; leading ones stay. A null pointer gives an
// empty string.
std::string Trimmed(const char* text) {
    std::string s = text != nullptr ? text : "";
    const size_t end = s.find_last_not_of(" \t\n");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The disk's USB vendor and model as the SCSI layer or udev names them.
bool IsGadget(udev_device* block) {
    const std::string vendor = Trimmed(udev_device_get_property_value(block, "ID_VENDOR"));
    const std::string model = Trimmed(udev_device_get_property_value(block, "ID_MODEL"));
    if (vendor == "Linux" && (model == "File-Stor_Gadget" || model == "File-Stor Gadget")) {
        return true;
    }
    // The parent belongs to block and is not unreferenced here.
    udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(block, "scsi", "scsi_device");
    return scsi != nullptr && Trimmed(udev_device_get_sysattr_value(scsi, "vendor")) == "Linux" &&
           Trimmed(udev_device_get_sysattr_value(scsi, "model")) == "File-Stor Gadget";
}

std::vector<MountEntry> Mounts() {
    std::ifstream file("/proc/self/mountinfo");
    std::string text;
    char chunk[4096];
    while (file && text.size() < kMaxMountInfo) {
        file.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<size_t>(file.gcount()));
    }
    return ParseMountInfo(text);
}

}  // namespace

std::vector<StorageVolumes::Volume> StorageVolumes::FindGadgetVolumes() {
    std::vector<Volume> volumes;
    UdevHandle<udev> ctx(udev_new());
    if (!ctx) return volumes;
    UdevHandle<udev_enumerate> en(udev_enumerate_new(ctx.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "block") < 0 ||
        udev_enumerate_scan_devices(en.get()) < 0) {
        return volumes;
    }
    // The mount table is read once, before the loop, and not once for each device.
    const std::vector<MountEntry> mounts = Mounts();
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        UdevHandle<udev_device> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
        if (!dev || !IsGadget(dev.get())) continue;
        const dev_t number = udev_device_get_devnum(dev.get());
        // A mount matches on device major and minor and on root "/". Root "/" rules out bind
        // mounts of a subdirectory, whose mount point would not show the whole file system.
        const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountEntry& m) {
            return m.major == major(number) && m.minor == minor(number) && m.root == "/";
        });
        // Device number 0 means the device has no node, so it cannot match a mount.
        if (number == 0 || mount == mounts.end()) continue;
        const char* name = udev_device_get_sysname(dev.get());
        volumes.push_back({name != nullptr ? name : "", mount->mount_point});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume& a, const Volume& b) { return a.name < b.name; });
    if (volumes.size() > kMaxVolumes) volumes.resize(kMaxVolumes);
    return volumes;
}

}  // namespace kestrine::platform
