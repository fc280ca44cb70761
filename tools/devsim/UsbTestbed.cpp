#include "UsbTestbed.h"

#include <umockdev.h>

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

int UsbTestbed::Allocate(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_[kind]++;
}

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

}  // namespace kestrine::devsim
