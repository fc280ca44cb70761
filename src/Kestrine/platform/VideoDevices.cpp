#include "Kestrine/platform/VideoDevices.h"

#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "Kestrine/platform/UdevHandles.h"

namespace kestrine::platform {

namespace {

constexpr size_t kMaxDescriptors = 65536;

std::string Text(const char* s) { return s ? s : ""; }

uint16_t Hex(const char* s) {
    return s ? static_cast<uint16_t>(std::strtoul(s, nullptr, 16)) : 0;
}

int Ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The card name when the node captures video; false for other nodes and nodes that do not open.
bool CaptureCard(const std::string& path, std::string* card) {
    const int fd = OpenVideoNode(path);
    if (fd < 0) return false;
    v4l2_capability cap{};
    const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) return false;
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) == 0) return false;
    const char* text = reinterpret_cast<const char*>(cap.card);
    card->assign(text, strnlen(text, sizeof(cap.card)));
    return true;
}

bool NumberOrder(const VideoDevices::Node& a, const VideoDevices::Node& b) {
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.path < b.path;
}

}  // namespace

bool VideoDevices::List(std::vector<Node>* nodes) {
    nodes->clear();
    std::unique_ptr<udev, UdevDeleter> ctx(udev_new());
    if (!ctx) return false;
    std::unique_ptr<udev_enumerate, UdevDeleter> en(udev_enumerate_new(ctx.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "video4linux") < 0 ||
        udev_enumerate_scan_devices(en.get()) < 0) {
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        std::unique_ptr<udev_device, UdevDeleter> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
        if (!dev) continue;
        Node node;
        node.path = Text(udev_device_get_devnode(dev.get()));
        if (node.path.empty()) {
            const std::string name = Text(udev_device_get_sysname(dev.get()));
            if (name.empty()) continue;
            node.path = "/dev/" + name;
        }
        if (!CaptureCard(node.path, &node.card)) continue;
        // Parents belong to the child; they are not to be unreferenced.
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device")) {
            node.usb_syspath = Text(udev_device_get_syspath(usb));
            node.vendor = Hex(udev_device_get_sysattr_value(usb, "idVendor"));
            node.product = Hex(udev_device_get_sysattr_value(usb, "idProduct"));
        }
        if (udev_device* interface = udev_device_get_parent_with_subsystem_devtype(
                dev.get(), "usb", "usb_interface")) {
            const char* number = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
            if (number != nullptr) node.interface_number = static_cast<int>(Hex(number));
        }
        nodes->push_back(std::move(node));
    }
    std::sort(nodes->begin(), nodes->end(), &NumberOrder);
    return true;
}

bool VideoDevices::Find(const std::string& path, Node* node) {
    std::vector<Node> nodes;
    if (!List(&nodes)) return false;
    for (Node& candidate : nodes) {
        if (candidate.path == path) {
            *node = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool VideoDevices::UsbDescriptors(const std::string& usb_syspath, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (usb_syspath.empty()) return false;
    std::ifstream file(usb_syspath + "/descriptors", std::ios::binary);
    if (!file) return false;
    char chunk[4096];
    while (file && bytes->size() < kMaxDescriptors) {
        file.read(chunk, static_cast<std::streamsize>(
                             std::min(sizeof chunk, kMaxDescriptors - bytes->size())));
        bytes->insert(bytes->end(), chunk, chunk + file.gcount());
    }
    return !bytes->empty();
}

int OpenVideoNode(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int ExtensionUnitQuery(int fd, uint8_t unit, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size) {
    if (fd < 0) return EBADF;
    uvc_xu_control_query query{};
    query.unit = unit;
    query.selector = selector;
    query.query = request;
    query.size = size;
    query.data = data;
    return Ioctl(fd, UVCIOC_CTRL_QUERY, &query) == 0 ? 0 : errno;
}

}  // namespace kestrine::platform
