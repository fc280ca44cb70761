#pragma once

#include <libudev.h>

#include <memory>

namespace kestrine::platform {

// Releases what libudev hands out with a reference of its own (parents of a device are not).
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <typename T>
using UdevHandle = std::unique_ptr<T, UdevDeleter>;

}  // namespace kestrine::platform
