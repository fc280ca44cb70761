/*
 * Lists serial ports through udev. It enumerates the tty subsystem, skips devices without a parent
 * or a kernel name, and fills each Port with the udev node (or /dev/<name>) and the nearest
 * ancestor's product text. The list is then sorted by name.
 */
#include "Kestrine/platform/SerialPorts.h"

#include <algorithm>
#include <memory>

#include "Kestrine/platform/UdevHandles.h"

namespace kestrine::platform {

namespace {

std::string Text(const char* s) { return s ? s : ""; }

// The product text of the nearest ancestor that carries one (the USB device of an adapter).
std::string ProductOf(udev_device* dev) {
    // The walk starts at the parent and goes upward. When no ancestor has a product attribute, the
    // device's own ID_MODEL property is used, which may be empty.
    for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
        if (const char* product = udev_device_get_sysattr_value(p, "product")) return product;
    }
    return Text(udev_device_get_property_value(dev, "ID_MODEL"));
}

}  // namespace

std::vector<SerialPorts::Port> SerialPorts::List() {
    std::vector<Port> ports;
    // Each handle unreferences its object at scope end: the context, the enumeration, and the
    // device created in each loop pass.
    std::unique_ptr<udev, UdevDeleter> ctx(udev_new());
    if (!ctx) return ports;
    std::unique_ptr<udev_enumerate, UdevDeleter> en(udev_enumerate_new(ctx.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(en.get()) < 0) {
        return ports;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        std::unique_ptr<udev_device, UdevDeleter> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
        // A tty with no parent device is skipped, which is how virtual consoles and
        // pseudo-terminals are left out.
        if (!dev || !udev_device_get_parent(dev.get())) continue;
        Port port;
        port.name = Text(udev_device_get_sysname(dev.get()));
        if (port.name.empty()) continue;
        // The node udev names, else the kernel's default place for it.
        port.path = Text(udev_device_get_devnode(dev.get()));
        if (port.path.empty()) port.path = "/dev/" + port.name;
        port.description = ProductOf(dev.get());
        ports.push_back(std::move(port));
    }
    // The order is plain string order, so "ttyS10" sorts before "ttyS2".
    std::sort(ports.begin(), ports.end(),
              [](const Port& a, const Port& b) { return a.name < b.name; });
    return ports;
}

}  // namespace kestrine::platform
