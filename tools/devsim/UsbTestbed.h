#pragma once

#include <map>
#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kestrine::devsim {

// The fake /sys and /dev that simulated USB devices live in (a umockdev testbed). Programs see
// it only under the umockdev preload library (LD_PRELOAD=libumockdev-preload.so.0, or
// umockdev-wrapper); without it they would silently read the machine's real /sys, so the
// testbed refuses to come up there. One per process: it sets the process's environment, which
// child processes inherit.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Whether the testbed is up; error() says why not.
    bool ok() const { return testbed_ != nullptr; }
    const std::string& error() const { return error_; }

    UMockdevTestbed* get() const { return testbed_; }
    // The next free number of a kind of device ("hidraw", "usb", ...): 0, 1, 2, ...
    int Allocate(const std::string& kind);
    // Adds devices from a umockdev record (P:, E:, A:, H:, L:, N: lines); false and an error
    // text when the testbed refuses it.
    bool Add(const std::string& record, std::string* error);
    // Sends a uevent ("add", "remove") for a device.
    void Uevent(const std::string& syspath, const char* action);
    void Remove(const std::string& syspath);
    // Mounts as /proc/self/mountinfo shows them to programs under the preload: a line per key
    // ("ID PARENT MAJOR:MINOR / MOUNTPOINT rw - TYPE SOURCE rw"); false when it cannot be written.
    bool SetMount(const std::string& key, const std::string& line);
    bool RemoveMount(const std::string& key);

private:
    UMockdevTestbed* testbed_ = nullptr;
    std::string error_;
    std::mutex mutex_;
    std::map<std::string, int> numbers_;
    std::map<std::string, std::string> mounts_;

    bool writeMounts();
};

}  // namespace kestrine::devsim
