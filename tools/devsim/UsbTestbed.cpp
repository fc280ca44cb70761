/*
 * Wraps one umockdev testbed. The constructor creates it and drops it again outside the preload's
 * mock environment; every other method then becomes a no-op or a failure. Allocate hands out
 * per-kind numbers that the device classes use for names and ports. The mount methods keep a
 * key-to-line map that is rewritten whole into the testbed's /proc/self/mountinfo on each change.
 * mutex_ guards the numbers and the mount map, so devices may allocate and mount from several
 * threads.
 */
#include "UsbTestbed.h"

#include <sys/stat.h>
#include <umockdev.h>

#include <cstdio>

namespace kestrine::devsim {

UsbTestbed::UsbTestbed() {
    testbed_ = umockdev_testbed_new();
    if (testbed_ == nullptr) {
        error_ = "umockdev could not create a testbed";
        return;
    }
    // Asked only now: umockdev tells by whether /sys is the testbed's, and remembers the first
    // answer for the rest of the process.
    if (umockdev_in_mock_environment() == FALSE) {
        g_object_unref(testbed_);
        testbed_ = nullptr;
        error_ =
            "not under the umockdev preload library: run with "
            "LD_PRELOAD=libumockdev-preload.so.0 (or umockdev-wrapper)";
    }
}

UsbTestbed::~UsbTestbed() {
    if (testbed_ != nullptr) g_object_unref(testbed_);
}

// Counters start at 0 and are independent per kind: the first two Allocate("video") calls give 0
// and 1, whatever was allocated for "usb-port".
int UsbTestbed::Allocate(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_[kind]++;
}

// With error null the reason is dropped; a refusal without a GError reports "refused".
bool UsbTestbed::Add(const std::string& record, std::string* error) {
    if (testbed_ == nullptr) {
        if (error != nullptr) *error = error_;
        return false;
    }
    GError* failure = nullptr;
    if (umockdev_testbed_add_from_string(testbed_, record.c_str(), &failure) == FALSE) {
        if (error != nullptr) *error = failure != nullptr ? failure->message : "refused";
        if (failure != nullptr) g_error_free(failure);
        return false;
    }
    return true;
}

void UsbTestbed::Uevent(const std::string& syspath, const char* action) {
    if (testbed_ != nullptr) umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
}

void UsbTestbed::Remove(const std::string& syspath) {
    if (testbed_ != nullptr) umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

// A second SetMount with the same key replaces that key's line, and the table is rewritten at
// once.
bool UsbTestbed::SetMount(const std::string& key, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    mounts_[key] = line;
    return writeMounts();
}

bool UsbTestbed::RemoveMount(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    mounts_.erase(key);
    return writeMounts();
}

// Caller holds mutex_. Lines come out in key order, as std::map sorts them; an empty map writes an
// empty file.
bool UsbTestbed::writeMounts() {
    if (testbed_ == nullptr) return false;
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string dir = std::string(root) + "/proc/self";
    g_free(root);
    g_mkdir_with_parents(dir.c_str(), 0755);
    // Written whole under another name, then renamed: a reader never sees half a table.
    const std::string path = dir + "/mountinfo";
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) return false;
    for (const auto& entry : mounts_) std::fprintf(file, "%s\n", entry.second.c_str());
    const bool written = std::fclose(file) == 0;
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace kestrine::devsim
