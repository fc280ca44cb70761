/*
 * Finds video4linux capture nodes through udev and wraps the V4L2 and UVC ioctls used on them.
 * Scan walks the video4linux devices and calls a visitor with each node path. Describe opens the
 * node to confirm it captures video, then copies identifiers from its USB ancestors. List
 * describes every node, while Find opens only the node it is asked for. The remaining functions
 * act on a descriptor from OpenVideoNode and retry each ioctl on EINTR. Most report 0 or an errno
 * value.
 */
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

// Bounds the bytes UsbDescriptors reads.
constexpr size_t kMaxDescriptors = 65536;

std::string Text(const char* s) { return s ? s : ""; }

// Parses sysfs hex text, so "1a2b" gives 6699. A null pointer gives 0, and larger values are cut
// to 16 bits.
uint16_t Hex(const char* s) { return s ? static_cast<uint16_t>(std::strtoul(s, nullptr, 16)) : 0; }

// The call is repeated while it is interrupted. The last result is returned, and errno is left
// from the last call.
int Ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The card name when the node captures video; false for other nodes and nodes that do not open.
bool CaptureCard(const std::string& path, std::string* card) {
    // The node is opened and closed again within this function, so a describe never keeps a camera
    // open.
    const int fd = OpenVideoNode(path);
    if (fd < 0) return false;
    v4l2_capability cap{};
    const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
    if (!ok) return false;
    // When DEVICE_CAPS is set, device_caps describes this node alone, whereas capabilities covers
    // the whole device.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) == 0) return false;
    const char* text = reinterpret_cast<const char*>(cap.card);
    // card is a fixed array that need not be terminated, so strnlen limits the copy to its size.
    card->assign(text, strnlen(text, sizeof(cap.card)));
    return true;
}

// Paths are ordered by length first, so /dev/video2 comes before /dev/video10. Equal lengths
// compare as strings.
bool NumberOrder(const VideoDevices::Node& a, const VideoDevices::Node& b) {
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.path < b.path;
}

// The udev node is used when present, otherwise /dev/<sysname>. The result is empty when neither
// is known.
std::string NodePath(udev_device* dev) {
    std::string path = Text(udev_device_get_devnode(dev));
    if (path.empty()) {
        const std::string name = Text(udev_device_get_sysname(dev));
        if (!name.empty()) path = "/dev/" + name;
    }
    return path;
}

// What a video4linux device at `path` is; false when it captures no video or does not open.
bool Describe(udev_device* dev, const std::string& path, VideoDevices::Node* node) {
    // The path is stored even when the result is false.
    node->path = path;
    if (!CaptureCard(node->path, &node->card)) return false;
    // Parents belong to the child; they are not to be unreferenced.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
        node->usb_syspath = Text(udev_device_get_syspath(usb));
        node->vendor = Hex(udev_device_get_sysattr_value(usb, "idVendor"));
        node->product = Hex(udev_device_get_sysattr_value(usb, "idProduct"));
    }
    if (udev_device* interface =
            udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface")) {
        const char* number = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
        // The interface number is parsed as hex, so "0a" gives 10.
        if (number != nullptr) node->interface_number = static_cast<int>(Hex(number));
    }
    return true;
}

// Calls `visit` with each video4linux device (those named `sysname` alone, when given) and its
// node's path until it returns false; false when udev cannot be read.
template <typename Visit>
bool Scan(const std::string& sysname, Visit visit) {
    // Scan returns true even when no device was visited. Devices without a node path are never
    // passed to visit.
    std::unique_ptr<udev, UdevDeleter> ctx(udev_new());
    if (!ctx) return false;
    std::unique_ptr<udev_enumerate, UdevDeleter> en(udev_enumerate_new(ctx.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "video4linux") < 0 ||
        (!sysname.empty() && udev_enumerate_add_match_sysname(en.get(), sysname.c_str()) < 0) ||
        udev_enumerate_scan_devices(en.get()) < 0) {
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        std::unique_ptr<udev_device, UdevDeleter> dev(
            udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
        if (!dev) continue;
        const std::string path = NodePath(dev.get());
        if (!path.empty() && !visit(dev.get(), path)) break;
    }
    return true;
}

}  // namespace

bool VideoDevices::List(std::vector<Node>* nodes) {
    nodes->clear();
    // Nodes that do not open or do not capture are left out. The return value reports only whether
    // udev could be read, so true can come with an empty list.
    const bool read = Scan("", [nodes](udev_device* dev, const std::string& path) {
        Node node;
        if (Describe(dev, path, &node)) nodes->push_back(std::move(node));
        return true;
    });
    std::sort(nodes->begin(), nodes->end(), &NumberOrder);
    return read;
}

bool VideoDevices::Find(const std::string& path, Node* node) {
    // Only the node asked for is opened: opening every node for each camera made a search of
    // N cameras open N * N nodes, and opening a node may wake its camera. A node is usually
    // named as its device, so udev is asked for that name first; a by-id link is not.
    bool found = false;
    // The path is compared before Describe, so only the matching node is opened. Returning !found
    // ends the scan at the first match.
    const auto visit = [&](udev_device* dev, const std::string& candidate) {
        Node described;
        found = candidate == path && Describe(dev, candidate, &described);
        if (found) *node = std::move(described);
        return !found;
    };
    // The name is the part after the last slash, or the whole path when there is none (npos + 1 is
    // 0). For example, "/dev/video3" gives "video3".
    const std::string name = path.substr(path.rfind('/') + 1);
    // udev matches sysnames as patterns, so a name with glob characters is not used as a filter.
    if (!name.empty() && name.find_first_of("*?[") == std::string::npos) Scan(name, visit);
    // The full scan catches paths whose last part is no sysname, such as a by-id link. Scan's
    // return value is not used, so an unreadable udev gives false.
    if (!found) Scan("", visit);
    return found;
}

// At most kMaxDescriptors bytes are read: each read asks for no more than the room left. For
// example, after 64512 bytes the next read asks for 1024. An empty result returns false.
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
    // Returns the descriptor or -1. The caller owns the descriptor and must close it.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// data must hold size bytes for the driver to read or fill. A negative descriptor gives EBADF
// without any ioctl.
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

int QueryVideoControl(int fd, uint32_t id, VideoControlRange* range) {
    v4l2_queryctrl query{};
    query.id = id;
    if (Ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0) return errno;
    // A disabled control counts as absent (EINVAL), and range is written only on success.
    if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return EINVAL;
    range->minimum = query.minimum;
    range->maximum = query.maximum;
    return 0;
}

int GetVideoControl(int fd, uint32_t id, int32_t* value) {
    v4l2_control control{};
    control.id = id;
    if (Ioctl(fd, VIDIOC_G_CTRL, &control) != 0) return errno;
    *value = control.value;
    return 0;
}

int SetVideoControl(int fd, uint32_t id, int32_t value) {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return Ioctl(fd, VIDIOC_S_CTRL, &control) == 0 ? 0 : errno;
}

// Reads the single-planar capture format. The interval stays 0/0 when G_PARM fails or the driver
// lacks TIMEPERFRAME, and the function still returns true.
bool GetVideoFormat(int fd, VideoFormat* format) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd, VIDIOC_G_FMT, &f) != 0) return false;
    format->fourcc = f.fmt.pix.pixelformat;
    format->width = f.fmt.pix.width;
    format->height = f.fmt.pix.height;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format->interval_numerator = 0;
    format->interval_denominator = 0;
    if (Ioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
        format->interval_numerator = parm.parm.capture.timeperframe.numerator;
        format->interval_denominator = parm.parm.capture.timeperframe.denominator;
    }
    return true;
}

bool SetVideoFormat(int fd, const VideoFormat& format) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Starting from the current format keeps the fields not set here. bytesperline and sizeimage
    // are zeroed so the driver works them out for the new size.
    if (Ioctl(fd, VIDIOC_G_FMT, &f) != 0) return false;
    f.fmt.pix.pixelformat = format.fourcc;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    f.fmt.pix.bytesperline = 0;
    f.fmt.pix.sizeimage = 0;
    bool ok = Ioctl(fd, VIDIOC_S_FMT, &f) == 0;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = format.interval_numerator;
    parm.parm.capture.timeperframe.denominator = format.interval_denominator;
    // The frame interval is set even when S_FMT failed, and true needs both calls to succeed.
    // Values the driver adjusts are not read back.
    ok = Ioctl(fd, VIDIOC_S_PARM, &parm) == 0 && ok;
    return ok;
}

namespace {

// A time per frame in 100 ns units; 0 for none.
int64_t HundredNanoseconds(const v4l2_fract& interval) {
    if (interval.denominator == 0) return 0;
    // For example, 1/30 s gives 10000000 / 30 = 333333.
    return static_cast<int64_t>(interval.numerator) * 10000000 / interval.denominator;
}

}  // namespace

// Walks format indices until VIDIOC_ENUM_FMT fails. A format's sizes stop at the first size that
// fails or is not discrete. Sizes are capped at 1024 in all, though later formats are still
// queried. Each size carries its shortest and longest frame interval in 100 ns units.
std::vector<VideoFrameSize> ListVideoFrameSizes(int fd) {
    constexpr size_t kMaxEntries = 1024;
    std::vector<VideoFrameSize> sizes;
    for (uint32_t f = 0; f < kMaxEntries; ++f) {
        v4l2_fmtdesc desc{};
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
        for (uint32_t s = 0; s < kMaxEntries && sizes.size() < kMaxEntries; ++s) {
            v4l2_frmsizeenum size{};
            size.index = s;
            size.pixel_format = desc.pixelformat;
            if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0 ||
                size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                break;
            }
            VideoFrameSize entry;
            entry.fourcc = desc.pixelformat;
            entry.width = size.discrete.width;
            entry.height = size.discrete.height;
            for (uint32_t i = 0; i < kMaxEntries; ++i) {
                v4l2_frmivalenum interval{};
                interval.index = i;
                interval.pixel_format = desc.pixelformat;
                interval.width = entry.width;
                interval.height = entry.height;
                if (Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
                int64_t shortest = 0;
                int64_t longest = 0;
                if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                    shortest = longest = HundredNanoseconds(interval.discrete);
                } else {
                    shortest = HundredNanoseconds(interval.stepwise.min);
                    longest = HundredNanoseconds(interval.stepwise.max);
                }
                // The first interval seeds both bounds. For example, discrete 1/30 and 1/15 give
                // 333333 and 666666.
                if (i == 0 || shortest < entry.min_interval) entry.min_interval = shortest;
                if (i == 0 || longest > entry.max_interval) entry.max_interval = longest;
                // A stepwise or continuous range is the only entry at index 0, so its min and max
                // already give both bounds.
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
            }
            sizes.push_back(entry);
        }
    }
    return sizes;
}

}  // namespace kestrine::platform
