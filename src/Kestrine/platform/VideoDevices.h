#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine::platform {

// The machine's video capture devices: V4L2 nodes whose own capabilities include video capture
// (uvcvideo's metadata nodes are left out), with what their USB parent says. Read from udev.
class VideoDevices {
public:
    struct Node {
        std::string path;         // the node, /dev/videoN
        std::string card;         // the driver's card name
        std::string usb_syspath;  // the USB device above it; empty when it is not on USB
        uint16_t vendor = 0;
        uint16_t product = 0;
        int interface_number = -1;  // the USB interface the node belongs to
    };

    // False when udev cannot be read; the nodes in number order otherwise.
    static bool List(std::vector<Node>* nodes);
    // The node at `path` exactly, as List gives it, without opening the other nodes; false when
    // it is not listed.
    static bool Find(const std::string& path, Node* node);
    // The descriptors sysfs holds for a USB device (at most 64 KiB); false when unreadable.
    static bool UsbDescriptors(const std::string& usb_syspath, std::vector<uint8_t>* bytes);
};

// Opens a V4L2 node for its controls; -1 when it does not open.
int OpenVideoNode(const std::string& path);

// One UVC request (UVC_GET_CUR, UVC_SET_CUR, ...) to a control of an extension unit through the
// driver of the open node `fd`; 0, or the errno of the refusal.
int ExtensionUnitQuery(int fd, uint8_t unit, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size);

// A V4L2 control's range; the control's value.
struct VideoControlRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
};
// Each 0, or the errno of the refusal (EINVAL for a control the camera lacks).
int QueryVideoControl(int fd, uint32_t id, VideoControlRange* range);
int GetVideoControl(int fd, uint32_t id, int32_t* value);
int SetVideoControl(int fd, uint32_t id, int32_t value);

// The capture format: pixel format, size and time per frame (seconds as a fraction; 0/0 when
// the driver has none).
struct VideoFormat {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t interval_numerator = 0;
    uint32_t interval_denominator = 0;
};
bool GetVideoFormat(int fd, VideoFormat* format);
// Asks for the pixel format and size, then for the time per frame; the driver picks the
// nearest it has. False when it refused either.
bool SetVideoFormat(int fd, const VideoFormat& format);

// One frame size a pixel format is offered at, with its shortest and longest time per frame
// (in 100 ns units; 0 when the driver gives none).
struct VideoFrameSize {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t min_interval = 0;
    int64_t max_interval = 0;
};
// The discrete frame sizes of every capture format, in the driver's order (at most 1024).
std::vector<VideoFrameSize> ListVideoFrameSizes(int fd);

}  // namespace kestrine::platform
