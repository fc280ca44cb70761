/*
 * Simulates a UVC camera on the testbed: a USB device with control and streaming interfaces, a
 * video node, a metadata node and a usbfs node, all described by one umockdev record whose
 * descriptors are built byte by byte. ioctls on the video nodes reach handleVideo, and those on
 * the usbfs node reach handleUsb, through umockdev signal handlers. Extension-unit requests from
 * both paths end in answer(), which logs each request, applies the configured fault and waits out
 * the answer delay. Control values, the streaming format, the query log, the counters and the
 * queue of submitted URBs are shared between the handler callbacks and the public readers, guarded
 * by mutex_.
 */
#include "UvcCamera.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kestrine::devsim {

// Compared byte for byte by isMaker: only an extension unit with exactly this GUID answers the
// selectors below and advertises controls in the descriptors.
const std::array<uint8_t, 16> kMakerUnitGuid = {0x6A, 0xD1, 0x49, 0x2C, 0xB8, 0x32, 0x85, 0x44,
                                                0x3E, 0xA8, 0x64, 0x3A, 0x15, 0x23, 0x62, 0xF2};

namespace {

// Request codes as they arrive in uvc_xu_control_query.query or in the setup packet's second byte;
// request() accepts only these eight.
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kGetRes = 0x84;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kGetInfo = 0x86;
constexpr uint8_t kGetDef = 0x87;

// Bits of the GET_INFO answer saying whether GET_CUR and SET_CUR are allowed; request() also uses
// them to refuse a read or a write with EBADRQC.
constexpr uint8_t kInfoGet = 0x01;
constexpr uint8_t kInfoSet = 0x02;

// Unit IDs of the fixed topology in Descriptors: the processing unit takes the camera terminal as
// its source, and the first extension unit takes the processing unit.
constexpr uint8_t kCameraTerminal = 1;
constexpr uint8_t kProcessingUnit = 2;
constexpr uint8_t kOutputTerminal = 3;

// Selectors the maker unit serves: 6 takes a 4-byte write-only command, 9 and 10 return fixed
// texts, and 11 reads and writes the serial. Any other selector gives ENOENT.
constexpr uint8_t kServiceSelector = 6;
constexpr uint8_t kVersionSelector = 9;
constexpr uint8_t kModelSelector = 10;
constexpr uint8_t kSerialSelector = 11;
constexpr size_t kTextSize = 32;

// Spec names for UvcFault, searched in order by ParseUvcFault. UvcFaultNames spells the same names
// out in its own literal.
const struct {
    const char* name;
    UvcFault fault;
} kFaults[] = {
    {"none", UvcFault::None},
    {"no-unit", UvcFault::NoUnit},
    {"stall", UvcFault::Stall},
    {"busy", UvcFault::Busy},
    {"no-volume", UvcFault::NoVolume},
    {"keeps-volume", UvcFault::KeepsVolume},
    {"drops-volume", UvcFault::DropsVolume},
};

// Two uppercase hex digits per byte with no separators: {0x12, 0x0A} gives "120A". Used for the
// record's descriptors line.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02X", b);
        out += pair;
    }
    return out;
}

// Four lowercase hex digits of the low 16 bits: 0x1A86 gives "1a86"; higher bits are dropped.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value & 0xFFFFu);
    return text;
}

// Appends the low 16 bits little-endian: 640 gives 0x80, 0x02.
void put16(std::vector<uint8_t>* out, unsigned value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// Appends 32 bits little-endian, lowest byte first.
void put32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites two bytes already in the vector with a little-endian length. The caller must already
// have positions at and at+1, since operator[] does no bounds check.
void set16(std::vector<uint8_t>* out, size_t at, size_t value) {
    (*out)[at] = static_cast<uint8_t>(value);
    (*out)[at + 1] = static_cast<uint8_t>(value >> 8);
}

bool isMaker(const std::array<uint8_t, 16>& guid) { return guid == kMakerUnitGuid; }

}  // namespace

// Leaves *fault untouched when the name is unknown, so callers that ignore the result keep the
// value they started with.
bool ParseUvcFault(const std::string& name, UvcFault* fault) {
    for (const auto& entry : kFaults) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

const char* UvcFaultNames() {
    return "none, no-unit, stall, busy, no-volume, keeps-volume, drops-volume";
}

// Builds the USB device and configuration descriptors that the record publishes. Each length that
// covers later bytes (the configuration total at config+2, the control header total at header+5,
// the streaming input header total at input+4) is written after its parts are appended. The
// extension-unit loop can therefore add or drop units without touching any count.
std::vector<uint8_t> UvcCamera::Descriptors(const Options& options) {
    std::vector<uint8_t> d = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40};
    put16(&d, options.vendor);
    put16(&d, options.product);
    d.insert(d.end(), {0x00, 0x01, 1, 2, 3, 1});

    // Offset of the configuration descriptor, kept so its total length can be patched at the end.
    const size_t config = d.size();
    d.insert(d.end(), {9, 0x02, 0, 0, 2, 1, 0, 0x80, 0xFA});
    // Interface association: video, control and streaming.
    d.insert(d.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0});
    d.insert(d.end(), {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0, 0});

    // Offset of the class-specific control header, patched once the output terminal is in.
    const size_t header = d.size();
    d.insert(d.end(), {13, 0x24, 0x01, 0x10, 0x01, 0, 0});
    put32(&d, 6000000);
    d.insert(d.end(), {1, 1});
    // Camera terminal: exposure, focus, zoom, pan and tilt controls.
    d.insert(d.end(), {18, 0x24, 0x02, kCameraTerminal, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x2A,
                       0x0A, 0x00});
    // Processing unit: brightness to gain.
    d.insert(d.end(),
             {12, 0x24, 0x05, kProcessingUnit, kCameraTerminal, 0, 0, 2, 0x7F, 0x07, 0, 0});
    // Each extension unit names the previous one as its source, so the units form a chain from the
    // processing unit and the output terminal hangs off the last one. With NoUnit, or with no
    // units, the output terminal reads from the processing unit directly.
    uint8_t source = kProcessingUnit;
    if (options.fault != UvcFault::NoUnit) {
        for (const Unit& unit : options.units) {
            // Only a unit with the maker GUID advertises controls; any other unit is described
            // with an empty control bitmap.
            const bool maker = isMaker(unit.guid);
            d.insert(d.end(), {27, 0x24, 0x06, unit.id});
            d.insert(d.end(), unit.guid.begin(), unit.guid.end());
            // Selectors 6, 9, 10 and 11: bits 5, 8, 9 and 10.
            d.insert(d.end(), {static_cast<uint8_t>(maker ? 4 : 0), 1, source, 2,
                               static_cast<uint8_t>(maker ? 0x20 : 0),
                               static_cast<uint8_t>(maker ? 0x07 : 0), 0});
            source = unit.id;
        }
    }
    // Its source is whatever unit the loop ended on.
    d.insert(d.end(), {9, 0x24, 0x03, kOutputTerminal, 0x01, 0x01, 0, source, 0});
    // Length of the whole control block from the header through the output terminal; with one
    // extension unit that is 13 + 18 + 12 + 27 + 9 = 79 bytes.
    set16(&d, header + 5, d.size() - header);
    // Status interrupt endpoint.
    d.insert(d.end(), {7, 0x05, 0x81, 0x03, 0x10, 0x00, 0x06, 5, 0x25, 0x03, 0x10, 0x00});

    d.insert(d.end(), {9, 0x04, 1, 0, 1, 0x0E, 0x02, 0, 0});
    // Offset of the streaming input header, patched after the last streaming descriptor is in.
    const size_t input = d.size();
    d.insert(d.end(), {14, 0x24, 0x01, 1, 0, 0, 0x82, 0, kOutputTerminal, 0, 0, 0, 1, 0});
    // YUY2 at 640x480, 30 frames per second.
    d.insert(d.end(),
             {27,   0x24, 0x04, 1,    1,    0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00, 0x80,
              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 16,   1,    0,    0,    0,    0});
    d.insert(d.end(), {30, 0x24, 0x05, 1, 0});
    put16(&d, 640);
    put16(&d, 480);
    put32(&d, 147456000);
    put32(&d, 147456000);
    put32(&d, 614400);
    put32(&d, 333333);
    d.push_back(1);
    put32(&d, 333333);
    d.insert(d.end(), {6, 0x24, 0x0D, 1, 1, 4});
    set16(&d, input + 4, d.size() - input);
    d.insert(d.end(), {7, 0x05, 0x82, 0x02, 0x00, 0x02, 0});
    // Total configuration length, from the configuration descriptor to the last endpoint.
    set16(&d, config + 2, d.size() - config);
    return d;
}

// Each entry gives id, name, minimum, maximum, step and default. Only Auto Exposure is flagged as
// a menu, so setControl and VIDIOC_QUERYMENU accept only its 1 and 3.
std::vector<UvcCamera::Control> UvcCamera::DefaultControls() {
    return {
        {V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0},
        {V4L2_CID_CONTRAST, "Contrast", 0, 95, 1, 32},
        {V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 64},
        {V4L2_CID_HUE, "Hue", -2000, 2000, 1, 0},
        {V4L2_CID_GAMMA, "Gamma", 100, 300, 1, 100},
        {V4L2_CID_GAIN, "Gain", 0, 100, 1, 0},
        {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 10, 4600},
        {V4L2_CID_SHARPNESS, "Sharpness", 0, 7, 1, 3},
        {V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1},
        {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 1, 3, 1, 3, true},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 10000, 1, 156},
        {V4L2_CID_PAN_RELATIVE, "Pan, Relative", -4800, 4800, 3600, 0},
        {V4L2_CID_TILT_RELATIVE, "Tilt, Relative", -4800, 4800, 3600, 0},
        {V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0},
        {V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0},
        {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 1023, 1, 0},
        {V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", 0, 1, 1, 1},
        {V4L2_CID_FOCUS_RELATIVE, "Focus, Relative", -16384, 16384, 1, 0},
        {V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", 0, 255, 1, 128},
        {V4L2_CID_IRIS_RELATIVE, "Iris, Relative", -255, 255, 1, 0},
        {V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 0, 10, 1, 0},
        {V4L2_CID_ZOOM_CONTINUOUS, "Zoom, Continuous", -1, 1, 1, 0},
    };
}

// The first format and its first size (YUYV 640x480) are what a new camera streams, and S_FMT
// falls back to the first format for an unknown pixel format. Rates are frames per second,
// answered as intervals of 1/rate.
std::vector<UvcCamera::Format> UvcCamera::DefaultFormats() {
    return {
        {V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}, {30, 15}},
        {V4L2_PIX_FMT_MJPEG, {{640, 480}, {1280, 720}, {1920, 1080}}, {30, 15}},
    };
}

// Sets the control values and the streaming format before checking the testbed, so the readers
// give defaults even when the camera never comes up. serial_ starts as the configured serial and
// changes when selector 11 is written.
UvcCamera::UvcCamera(UsbTestbed& testbed, Options options)
    : testbed_(testbed), options_(std::move(options)), serial_(options_.serial) {
    for (const Control& c : options_.controls) values_[c.id] = c.default_value;
    if (!options_.formats.empty() && !options_.formats[0].sizes.empty()) {
        streaming_.fourcc = options_.formats[0].fourcc;
        streaming_.width = options_.formats[0].sizes[0].first;
        streaming_.height = options_.formats[0].sizes[0].second;
    }
    // With the testbed down, no numbers are taken and the destructor removes no devices.
    if (!testbed_.ok()) {
        error_ = testbed_.error();
        return;
    }
    // The first camera on an empty testbed gets port 1-1, devnum 2, /dev/bus/usb/001/002,
    // /dev/video0 and /dev/video1.
    const int usb_number = testbed_.Allocate("usb-port");
    const int video = testbed_.Allocate("video");
    const int meta = testbed_.Allocate("video");
    port_ = "1-" + std::to_string(usb_number + 1);
    const int devnum = usb_number + 2;
    char usb_node[32];
    std::snprintf(usb_node, sizeof(usb_node), "/dev/bus/usb/001/%03d", devnum);
    usb_node_ = usb_node;
    node_ = "/dev/video" + std::to_string(video);
    meta_node_ = "/dev/video" + std::to_string(meta);
    usb_syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port_;
    control_syspath_ = usb_syspath_ + "/" + port_ + ":1.0";
    streaming_syspath_ = usb_syspath_ + "/" + port_ + ":1.1";
    video_syspath_ = control_syspath_ + "/video4linux/" + node_.substr(std::strlen("/dev/"));
    meta_syspath_ = control_syspath_ + "/video4linux/" + meta_node_.substr(std::strlen("/dev/"));

    std::string failure;
    if (!testbed_.Add(record(), &failure)) {
        error_ = "umockdev refused the UVC camera: " + failure;
        return;
    }
    // The video and metadata nodes share one handler: the first attach creates it with HandleIoctl
    // connected, and the second finds it already made, so its null callback is never connected. A
    // failure leaves its reason in error_.
    if (!attach(node_, &video_handler_, reinterpret_cast<void*>(&UvcCamera::HandleIoctl)) ||
        !attach(meta_node_, &video_handler_, nullptr) ||
        !attach(usb_node_, &usb_handler_, reinterpret_cast<void*>(&UvcCamera::HandleUsbIoctl))) {
        return;
    }
}

// Creates the handler on first use and connects callback with this as user data; later attaches to
// the same handler reuse that connection.
bool UvcCamera::attach(const std::string& node, UMockdevIoctlBase** handler, void* callback) {
    if (*handler == nullptr) {
        *handler = umockdev_ioctl_base_new();
        g_signal_connect(*handler, "handle-ioctl", G_CALLBACK(callback), this);
    }
    GError* failure = nullptr;
    // On refusal, the GError's message goes into error_ and the GError is then freed; a null
    // GError gives "?".
    if (umockdev_testbed_attach_ioctl(testbed_.get(), node.c_str(), *handler, &failure) == FALSE) {
        error_ = "umockdev refused the handler of " + node + ": " +
                 (failure != nullptr ? failure->message : "?");
        if (failure != nullptr) g_error_free(failure);
        return false;
    }
    return true;
}

// Disconnects this object's callbacks first, so the handlers no longer call into it. Then it
// detaches the nodes, drops the handlers and releases URBs that were never reaped. Last it removes
// the sysfs devices, children before the USB device.
UvcCamera::~UvcCamera() {
    for (UMockdevIoctlBase* handler : {video_handler_, usb_handler_}) {
        if (handler != nullptr) g_signal_handlers_disconnect_by_data(handler, this);
    }
    if (video_handler_ != nullptr) {
        umockdev_testbed_detach_ioctl(testbed_.get(), node_.c_str(), nullptr);
        umockdev_testbed_detach_ioctl(testbed_.get(), meta_node_.c_str(), nullptr);
        g_object_unref(video_handler_);
    }
    if (usb_handler_ != nullptr) {
        umockdev_testbed_detach_ioctl(testbed_.get(), usb_node_.c_str(), nullptr);
        g_object_unref(usb_handler_);
    }
    for (UMockdevIoctlData* urb : reaped_) umockdev_ioctl_data_unref(urb);
    if (!testbed_.ok()) return;
    for (const std::string& syspath :
         {meta_syspath_, video_syspath_, streaming_syspath_, control_syspath_, usb_syspath_}) {
        testbed_.Remove(syspath);
    }
}

std::string UvcCamera::record() const {
    const std::string no_sys = "/sys";
    // devnum is read back from the usbfs node's last path part: "/dev/bus/usb/001/002" gives 2 and
    // DEVNUM=002.
    const int devnum = std::stoi(usb_node_.substr(usb_node_.rfind('/') + 1));
    char devnum_text[8];
    std::snprintf(devnum_text, sizeof(devnum_text), "%03d", devnum);
    std::string out;
    out += "P: " + usb_syspath_.substr(no_sys.size()) + "\n";
    out += "N: " + usb_node_.substr(std::strlen("/dev/")) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n";
    out += std::string("E: DEVNUM=") + devnum_text + "\n";
    out += "E: DEVNAME=" + usb_node_ + "\n";
    out += "A: idVendor=" + hex4(options_.vendor) + "\n";
    out += "A: idProduct=" + hex4(options_.product) + "\n";
    out += "A: bcdDevice=0100\nA: manufacturer=Kestrine devices\n";
    out += "A: product=" + options_.card + "\n";
    out += "A: serial=" + options_.serial + "\n";
    out += "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\nA: speed=480\n";
    out += "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 2\n";
    out += "A: dev=189:" + std::to_string(devnum - 1) + "\n";
    // The descriptors go in as a hex-encoded binary attribute of the USB device.
    out += "H: descriptors=" + hex(Descriptors(options_)) + "\n\n";

    out += "P: " + control_syspath_.substr(no_sys.size()) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=uvcvideo\n";
    out += "A: bInterfaceNumber=00\nA: bAlternateSetting= 0\nA: bInterfaceClass=0e\n";
    out += "A: bInterfaceSubClass=01\n\n";

    out += "P: " + streaming_syspath_.substr(no_sys.size()) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=uvcvideo\n";
    out += "A: bInterfaceNumber=01\nA: bAlternateSetting= 0\nA: bInterfaceClass=0e\n";
    out += "A: bInterfaceSubClass=02\n\n";

    // The video node gets index 0 and the metadata node index 1. Both sit under the control
    // interface, and L: device=../.. links each one two levels up to it.
    const struct {
        const std::string& syspath;
        const std::string& node;
        int index;
    } nodes[] = {{video_syspath_, node_, 0}, {meta_syspath_, meta_node_, 1}};
    for (const auto& entry : nodes) {
        const std::string name = entry.node.substr(std::strlen("/dev/"));
        out += "P: " + entry.syspath.substr(no_sys.size()) + "\n";
        out += "N: " + name + "=00\n";
        out += "E: SUBSYSTEM=video4linux\nE: DEVNAME=" + entry.node + "\n";
        out += "A: name=" + options_.card + "\n";
        out += "A: index=" + std::to_string(entry.index) + "\n";
        // The dev numbers reuse the digits after "video": video3 gives 81:3.
        out += "A: dev=81:" + name.substr(std::strlen("video")) + "\n";
        out += "L: device=../..\n\n";
    }
    return out;
}

// Each reader copies under mutex_, so callers get a snapshot that later ioctls do not change.
std::vector<UvcCamera::Query> UvcCamera::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

std::string UvcCamera::serial() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

size_t UvcCamera::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

size_t UvcCamera::capability_queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capability_queries_;
}

size_t UvcCamera::service_commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return service_commands_;
}

// Returns false for an id that is not among the configured controls, leaving *value as it was.
bool UvcCamera::control(uint32_t id, int32_t* value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(id);
    if (found == values_.end()) return false;
    *value = found->second;
    return true;
}

std::vector<std::pair<uint32_t, int32_t>> UvcCamera::control_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_writes_;
}

UvcCamera::Streaming UvcCamera::streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

std::pair<uint32_t, uint32_t> UvcCamera::requested_interval() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_interval_;
}

// A linear search of options_.controls, which nothing here changes after construction.
const UvcCamera::Control* UvcCamera::findControl(uint32_t id) const {
    for (const Control& c : options_.controls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

namespace {

// Views the copied ioctl argument as a T. The copy is _IOC_SIZE(request) bytes, which is sizeof(T)
// for the requests v4l2 handles.
template <typename T>
T& as(std::vector<uint8_t>* data) {
    return *reinterpret_cast<T*>(data->data());
}

// The absolute difference is widened to 64 bits, so the sum of two distances cannot wrap.
int64_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Without V4L2_CTRL_FLAG_NEXT_CTRL this is an exact lookup. With the flag it returns the control
// with the smallest id above the given one (flags stripped), whatever the list order. Starting
// from 0 with the flag therefore walks all controls by increasing id and gives null past the last.
const UvcCamera::Control* UvcCamera::queryControl(uint32_t id) const {
    if ((id & V4L2_CTRL_FLAG_NEXT_CTRL) == 0) return findControl(id);
    const uint32_t after = id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    const Control* found = nullptr;
    for (const Control& c : options_.controls) {
        if (c.id > after && (found == nullptr || c.id < found->id)) found = &c;
    }
    return found;
}

// Caller holds mutex_. Unknown ids give EINVAL and leave *value alone.
int UvcCamera::getControl(uint32_t id, int32_t* value) {
    if (findControl(id) == nullptr) return EINVAL;
    *value = values_[id];
    return 0;
}

// Caller holds mutex_. Every write to a known control is logged in control_writes_ before it is
// checked, so refused menu values are logged too.
int UvcCamera::setControl(uint32_t id, int32_t value) {
    const Control* found = findControl(id);
    if (found == nullptr) return EINVAL;
    control_writes_.emplace_back(id, value);
    if (found->menu) {
        // A menu takes its items only.
        if (value != found->minimum && value != found->maximum) return ERANGE;
        values_[id] = value;
        return 0;
    }
    // uvcvideo rounds an integer to the control's step and clamps it to the range.
    const int64_t step = found->step > 0 ? found->step : 1;
    const int64_t offset = static_cast<int64_t>(value) - found->minimum;
    int64_t rounded =
        found->minimum + (offset + (offset >= 0 ? step / 2 : -step / 2)) / step * step;
    rounded = std::max<int64_t>(found->minimum, std::min<int64_t>(found->maximum, rounded));
    values_[id] = static_cast<int32_t>(rounded);
    return 0;
}

// Serves G, S and TRY_EXT_CTRLS. It copies the header and the control array out of the caller's
// memory, handles the controls in order under the lock, and writes both back. Processing stops at
// the first failing control, whose index goes into error_idx; earlier S_EXT_CTRLS writes stay
// applied. TRY only checks that each id exists.
void UvcCamera::extControls(UMockdevIoctlClient* client, unsigned long request,
                            UMockdevIoctlData* arg) {
    UMockdevIoctlData* head =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_ext_controls), nullptr);
    if (head == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    v4l2_ext_controls controls{};
    std::memcpy(&controls, head->data, sizeof(controls));
    // The count is capped at 1024 before allocating, so a count from the caller cannot make a huge
    // vector.
    if (controls.count > 1024) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    std::vector<v4l2_ext_control> list(controls.count);
    UMockdevIoctlData* items = nullptr;
    // An empty list resolves no array, and none is written back.
    if (controls.count > 0) {
        items = umockdev_ioctl_data_resolve(head, offsetof(v4l2_ext_controls, controls),
                                            list.size() * sizeof(v4l2_ext_control), nullptr);
        if (items == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        std::memcpy(list.data(), items->data, list.size() * sizeof(v4l2_ext_control));
    }
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint32_t i = 0; i < controls.count && error == 0; ++i) {
            v4l2_ext_control& c = list[i];
            int32_t value = c.value;
            error = request == VIDIOC_G_EXT_CTRLS   ? getControl(c.id, &value)
                    : request == VIDIOC_S_EXT_CTRLS ? setControl(c.id, value)
                                                    : (findControl(c.id) == nullptr ? EINVAL : 0);
            c.value = value;
            if (error != 0) controls.error_idx = i;
        }
    }
    // Written back even on failure, so the caller sees error_idx and the values read before the
    // failing control.
    if (items != nullptr) {
        umockdev_ioctl_data_update(items, 0, reinterpret_cast<uint8_t*>(list.data()),
                                   static_cast<int>(list.size() * sizeof(v4l2_ext_control)));
    }
    umockdev_ioctl_data_update(head, 0, reinterpret_cast<uint8_t*>(&controls), sizeof(controls));
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

// Caller holds mutex_. Handles fixed-size V4L2 requests on a copy of the argument, and returns
// false for any request it does not know, which handleVideo answers with ENOTTY. *error carries
// the errno of a known request, and the copy is written back only when it is 0.
bool UvcCamera::v4l2(unsigned long request, std::vector<uint8_t>* data, int* error) {
    *error = 0;
    const auto formatOf = [&](uint32_t fourcc) -> const Format* {
        for (const Format& f : options_.formats) {
            if (f.fourcc == fourcc) return &f;
        }
        return nullptr;
    };
    // Describes the current streaming format: bytesperline is width*2 for YUYV and 0 for MJPEG,
    // and sizeimage is width*height*2 for both. 640x480 YUYV gives 1280 and 614400.
    const auto fillFormat = [&](v4l2_format* f) {
        f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f->fmt.pix = v4l2_pix_format{};
        f->fmt.pix.width = streaming_.width;
        f->fmt.pix.height = streaming_.height;
        f->fmt.pix.pixelformat = streaming_.fourcc;
        f->fmt.pix.field = V4L2_FIELD_NONE;
        const bool packed = streaming_.fourcc == V4L2_PIX_FMT_YUYV;
        f->fmt.pix.bytesperline = packed ? streaming_.width * 2 : 0;
        f->fmt.pix.sizeimage = streaming_.width * streaming_.height * 2;
        f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    };
    switch (request) {
        case VIDIOC_QUERYCTRL: {
            auto& q = as<v4l2_queryctrl>(data);
            const Control* found = queryControl(q.id);
            if (found == nullptr) {
                *error = EINVAL;
                return true;
            }
            // Cleared before filling, so fields not set below answer 0.
            q = v4l2_queryctrl{};
            q.id = found->id;
            q.type = found->menu ? V4L2_CTRL_TYPE_MENU : V4L2_CTRL_TYPE_INTEGER;
            std::snprintf(reinterpret_cast<char*>(q.name), sizeof(q.name), "%s",
                          found->name.c_str());
            q.minimum = found->minimum;
            q.maximum = found->maximum;
            q.step = found->step;
            q.default_value = found->default_value;
            return true;
        }
        case VIDIOC_QUERY_EXT_CTRL: {
            auto& q = as<v4l2_query_ext_ctrl>(data);
            const Control* found = queryControl(q.id);
            if (found == nullptr) {
                *error = EINVAL;
                return true;
            }
            q = v4l2_query_ext_ctrl{};
            q.id = found->id;
            q.type = found->menu ? V4L2_CTRL_TYPE_MENU : V4L2_CTRL_TYPE_INTEGER;
            std::snprintf(q.name, sizeof(q.name), "%s", found->name.c_str());
            q.minimum = found->minimum;
            q.maximum = found->maximum;
            q.step = static_cast<uint64_t>(found->step);
            q.default_value = found->default_value;
            q.elem_size = sizeof(int32_t);
            q.elems = 1;
            return true;
        }
        // Only the menu control's minimum and maximum are items: the minimum is named Manual Mode
        // and the maximum Aperture Priority Mode. Any other index gives EINVAL.
        case VIDIOC_QUERYMENU: {
            auto& m = as<v4l2_querymenu>(data);
            const Control* found = findControl(m.id);
            if (found == nullptr || !found->menu ||
                (static_cast<int32_t>(m.index) != found->minimum &&
                 static_cast<int32_t>(m.index) != found->maximum)) {
                *error = EINVAL;
                return true;
            }
            std::snprintf(reinterpret_cast<char*>(m.name), sizeof(m.name), "%s",
                          static_cast<int32_t>(m.index) == found->minimum
                              ? "Manual Mode"
                              : "Aperture Priority Mode");
            return true;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto& c = as<v4l2_control>(data);
            *error =
                request == VIDIOC_G_CTRL ? getControl(c.id, &c.value) : setControl(c.id, c.value);
            return true;
        }
        case VIDIOC_ENUM_FMT: {
            auto& f = as<v4l2_fmtdesc>(data);
            // index walks options_.formats in order; past the end gives EINVAL, which ends an
            // enumeration.
            if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f.index >= options_.formats.size()) {
                *error = EINVAL;
                return true;
            }
            const Format& format = options_.formats[f.index];
            f.pixelformat = format.fourcc;
            f.flags = format.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            std::snprintf(reinterpret_cast<char*>(f.description), sizeof(f.description), "%s",
                          format.fourcc == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
            return true;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto& f = as<v4l2_frmsizeenum>(data);
            const Format* format = formatOf(f.pixel_format);
            if (format == nullptr || f.index >= format->sizes.size()) {
                *error = EINVAL;
                return true;
            }
            f.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            f.discrete.width = format->sizes[f.index].first;
            f.discrete.height = format->sizes[f.index].second;
            return true;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto& f = as<v4l2_frmivalenum>(data);
            const Format* format = formatOf(f.pixel_format);
            // Intervals exist only for a size the format lists. index picks a rate, answered as
            // 1/rate, so 30 gives 1/30.
            const bool sized = format != nullptr &&
                               std::find(format->sizes.begin(), format->sizes.end(),
                                         std::make_pair(f.width, f.height)) != format->sizes.end();
            if (!sized || f.index >= format->rates.size()) {
                *error = EINVAL;
                return true;
            }
            f.type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f.discrete.numerator = 1;
            f.discrete.denominator = format->rates[f.index];
            return true;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto& f = as<v4l2_format>(data);
            if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                *error = EINVAL;
                return true;
            }
            // S_FMT picks the nearest size by summed distance. Asking YUYV at 1000x700 compares
            // 640x480 (360+220=580) with 1280x720 (280+20=300) and picks 1280x720; a tie keeps the
            // earlier size. G_FMT only reports.
            if (request == VIDIOC_S_FMT) {
                // An unknown format becomes the first; the size the nearest the format has.
                const Format* format = formatOf(f.fmt.pix.pixelformat);
                // Relies on options_.formats holding at least one format with at least one size.
                if (format == nullptr) format = &options_.formats.front();
                auto best = format->sizes.front();
                for (const auto& size : format->sizes) {
                    if (distance(size.first, f.fmt.pix.width) +
                            distance(size.second, f.fmt.pix.height) <
                        distance(best.first, f.fmt.pix.width) +
                            distance(best.second, f.fmt.pix.height)) {
                        best = size;
                    }
                }
                streaming_.fourcc = format->fourcc;
                streaming_.width = best.first;
                streaming_.height = best.second;
            }
            fillFormat(&f);
            return true;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto& p = as<v4l2_streamparm>(data);
            if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                *error = EINVAL;
                return true;
            }
            // requested_interval_ keeps the interval as the caller gave it. Asking 1/20 means 20
            // fps; with rates 30 and 15, |15-20| < |30-20|, so 1/15 is stored. A zero numerator
            // counts as a very high rate and picks the largest.
            if (request == VIDIOC_S_PARM) {
                const v4l2_fract asked = p.parm.capture.timeperframe;
                requested_interval_ = {asked.numerator, asked.denominator};
                const Format* format = formatOf(streaming_.fourcc);
                // The nearest rate the format offers.
                const double fps = asked.numerator == 0
                                       ? 1e9
                                       : static_cast<double>(asked.denominator) / asked.numerator;
                uint32_t best = format->rates.front();
                for (uint32_t rate : format->rates) {
                    if (std::abs(rate - fps) < std::abs(best - fps)) best = rate;
                }
                streaming_.interval_numerator = 1;
                streaming_.interval_denominator = best;
            }
            // Fields other than capability, interval and readbuffers answer 0 for both G_PARM and
            // S_PARM.
            p.parm.capture = v4l2_captureparm{};
            p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p.parm.capture.timeperframe = {streaming_.interval_numerator,
                                           streaming_.interval_denominator};
            p.parm.capture.readbuffers = 4;
            return true;
        }
        default:
            return false;
    }
}

// With NoUnit no unit counts as the maker's, matching the descriptors, which then list no
// extension unit.
bool UvcCamera::makerUnit(uint8_t unit) const {
    if (options_.fault == UvcFault::NoUnit) return false;
    for (const Unit& u : options_.units) {
        if (u.id == unit && isMaker(u.guid)) return true;
    }
    return false;
}

// A fixed 32-byte text: shorter values are zero-padded, and longer ones are cut to 32 bytes with
// no terminator.
std::vector<uint8_t> UvcCamera::text(const std::string& value) const {
    std::vector<uint8_t> out(kTextSize, 0);
    std::memcpy(out.data(), value.data(), std::min(value.size(), kTextSize));
    return out;
}

// Caller holds mutex_. Checks run in a fixed order: an unknown selector, then a unit that is not
// the maker's (both ENOENT and not logged). After that the query is logged, and the Stall fault,
// an unknown code, a wrong buffer size and a forbidden GET_CUR or SET_CUR are checked before the
// answer. Because logging comes before Stall, stalled requests still count as answers in answer().
int UvcCamera::request(uint8_t unit, uint8_t selector, uint8_t code, std::vector<uint8_t>* data,
                       bool usb) {
    UnitControl control{};
    switch (selector) {
        case kServiceSelector:
            control = {4, kInfoSet};
            break;
        case kVersionSelector:
        case kModelSelector:
            control = {kTextSize, kInfoGet};
            break;
        case kSerialSelector:
            control = {kTextSize, kInfoGet | kInfoSet};
            break;
        default:
            return ENOENT;
    }
    if (!makerUnit(unit)) return ENOENT;
    Query query;
    query.unit = unit;
    query.selector = selector;
    query.request = code;
    query.usb = usb;
    // Only SET_CUR stores its data in the log.
    if (code == kSetCur) query.data = *data;
    queries_.push_back(query);
    if (options_.fault == UvcFault::Stall) return EPIPE;

    // GET_LEN answers 2 bytes and GET_INFO 1; every other code uses the control's own size. A
    // GET_CUR of the model must come with a 32-byte buffer, or it gets ENOBUFS.
    size_t size = control.size;
    if (code == kGetLen) size = 2;
    if (code == kGetInfo) size = 1;
    if (code != kSetCur && code != kGetCur && code != kGetLen && code != kGetInfo &&
        code != kGetMin && code != kGetMax && code != kGetRes && code != kGetDef) {
        return EINVAL;
    }
    if (data->size() != size) return ENOBUFS;
    if ((code == kGetCur && !(control.info & kInfoGet)) ||
        (code == kSetCur && !(control.info & kInfoSet))) {
        return EBADRQC;
    }
    switch (code) {
        case kGetLen:
            *data = {static_cast<uint8_t>(control.size), 0};
            return 0;
        case kGetInfo:
            *data = {control.info};
            return 0;
        case kGetCur:
            *data = text(selector == kVersionSelector ? options_.version
                         : selector == kModelSelector ? options_.model
                                                      : serial_);
            return 0;
        case kSetCur:
            // The service command is only counted; UsbLab's storage thread presents the volume
            // once the count is above 0. The only other writable selector is the serial, taken up
            // to its first zero byte or all 32 bytes.
            if (selector == kServiceSelector) {
                ++service_commands_;
            } else {
                serial_.assign(reinterpret_cast<const char*>(data->data()),
                               strnlen(reinterpret_cast<const char*>(data->data()), size));
            }
            return 0;
        default:
            // Texts and commands have no range: the camera stalls.
            return EPIPE;
    }
}

// Runs request() under the lock and counts an answer only when it logged a query, so ENOENT
// replies neither count nor wait.
int UvcCamera::answer(uint8_t unit, uint8_t selector, uint8_t code, std::vector<uint8_t>* data,
                      bool usb) {
    int error;
    bool taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t before = queries_.size();
        error = request(unit, selector, code, data, usb);
        taken = queries_.size() > before;
        if (taken) ++answers_;
    }
    // Outside the lock: the record stays readable while the camera thinks.
    if (taken && options_.answer_delay.count() > 0)
        std::this_thread::sleep_for(options_.answer_delay);
    return error;
}

// Signal callbacks: the user data is the camera, and TRUE tells umockdev the ioctl was handled,
// since each path completes the client itself.
int UvcCamera::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<UvcCamera*>(self)->handleVideo(client);
    return TRUE;
}

int UvcCamera::HandleUsbIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<UvcCamera*>(self)->handleUsb(client);
    return TRUE;
}

// Routes a video-node ioctl: QUERYCAP on both nodes; the extension-unit query and the extended
// controls on the video node only; then any other 'V' ioctl with an argument through v4l2(). The
// metadata node gets ENOTTY for everything but QUERYCAP.
void UvcCamera::handleVideo(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The call is on the metadata node when umockdev names that node as the client's device.
    const bool metadata = meta_node_ == umockdev_ioctl_client_get_devnode(client);
    if (request == VIDIOC_QUERYCAP) {
        UMockdevIoctlData* out =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_capability), nullptr);
        if (out == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        // Only the video node's capability queries are counted.
        if (!metadata) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++capability_queries_;
        }
        v4l2_capability cap{};
        std::snprintf(reinterpret_cast<char*>(cap.driver), sizeof(cap.driver), "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(cap.card), sizeof(cap.card), "%s",
                      options_.card.c_str());
        // bus_info uses the port without its "1-" prefix: port 1-3 gives usb-0000:00:14.0-3.
        std::snprintf(reinterpret_cast<char*>(cap.bus_info), sizeof(cap.bus_info),
                      "usb-0000:00:14.0-%s", port_.substr(2).c_str());
        cap.version = 0x060100;
        cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                           V4L2_CAP_DEVICE_CAPS;
        // capabilities lists both kinds for the whole device, while device_caps tells the two
        // nodes apart.
        cap.device_caps =
            (metadata ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING;
        umockdev_ioctl_data_update(out, 0, reinterpret_cast<uint8_t*>(&cap), sizeof(cap));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    if (request == UVCIOC_CTRL_QUERY && !metadata) {
        controlQuery(client, arg);
        return;
    }
    if (!metadata && (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS ||
                      request == VIDIOC_TRY_EXT_CTRLS)) {
        extControls(client, request, arg);
        return;
    }
    // The argument is copied by the size encoded in the request number, so this one path serves
    // every fixed-size V4L2 struct.
    if (!metadata && _IOC_TYPE(request) == 'V' && _IOC_SIZE(request) > 0) {
        const size_t size = _IOC_SIZE(request);
        UMockdevIoctlData* record = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
        if (record == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        std::vector<uint8_t> data(record->data, record->data + size);
        int error = 0;
        bool known;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            known = v4l2(request, &data, &error);
        }
        // A known request with an error leaves the caller's struct untouched.
        if (known) {
            if (error == 0)
                umockdev_ioctl_data_update(record, 0, data.data(), static_cast<int>(size));
            umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
            return;
        }
    }
    // Reached for unknown requests, and on the metadata node for anything but QUERYCAP.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
}

// Resolves the uvc_xu_control_query and then its data pointer for query.size bytes. A zero size
// passes an empty buffer, which fails the size check in request(). Read results are copied back
// only on success, and never for SET_CUR.
void UvcCamera::controlQuery(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* in =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(uvc_xu_control_query), nullptr);
    if (in == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    uvc_xu_control_query query{};
    std::memcpy(&query, in->data, sizeof(query));
    UMockdevIoctlData* buffer = nullptr;
    if (query.size > 0) {
        buffer = umockdev_ioctl_data_resolve(in, offsetof(uvc_xu_control_query, data), query.size,
                                             nullptr);
        if (buffer == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    std::vector<uint8_t> data(query.size, 0);
    if (buffer != nullptr) std::memcpy(data.data(), buffer->data, query.size);
    const int error = answer(query.unit, query.selector, query.query, &data, false);
    if (error != 0) {
        umockdev_ioctl_client_complete(client, -1, error);
        return;
    }
    if (query.query != kSetCur && buffer != nullptr) {
        umockdev_ioctl_data_update(buffer, 0, data.data(), static_cast<int>(data.size()));
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UvcCamera::handleUsb(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            uint32_t caps = 0;
            if (out != nullptr)
                umockdev_ioctl_data_update(out, 0, reinterpret_cast<uint8_t*>(&caps), sizeof(caps));
            umockdev_ioctl_client_complete(client, out != nullptr ? 0 : -1,
                                           out != nullptr ? 0 : EFAULT);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            UMockdevIoctlData* in = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
            // An unreadable argument counts as interface 1, which is never busy.
            unsigned number = 1;
            if (in != nullptr) std::memcpy(&number, in->data, sizeof(number));
            const bool busy = options_.fault == UvcFault::Busy && number == 0;
            umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
            return;
        }
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return;
        case USBDEVFS_SUBMITURB:
            submitUrb(client, arg);
            return;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reapUrb(client, arg);
            return;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

// Handles only control URBs. It parses the 8-byte setup packet at the start of the buffer and
// answers a class request to interface 0 through answer(), with the unit in the index's high byte
// and the selector in the value's high byte. Anything else, and any refusal, gives the URB a
// -EPIPE status while the submit itself succeeds; the URB then waits in reaped_ for REAPURB.
void UvcCamera::submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urb_data =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (urb_data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb urb{};
    std::memcpy(&urb, urb_data->data, sizeof(urb));
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL || urb.buffer_length < 8) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urb_data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.buffer_length), nullptr);
    if (buffer == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const uint8_t* setup = buffer->data;
    const uint8_t type = setup[0];
    const uint8_t code = setup[1];
    const unsigned value = setup[2] | (setup[3] << 8);
    const unsigned index = setup[4] | (setup[5] << 8);
    const size_t length = setup[6] | (setup[7] << 8);
    // The data stage must fit after the setup bytes: a 40-byte buffer allows a length of up to 32.
    if (8 + length > static_cast<size_t>(urb.buffer_length)) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    const bool in = (type & 0x80) != 0;
    // usbfs claims the interface a request names for the caller, which fails while the video
    // driver holds it.
    if ((type & 0x1F) == 0x01 && (index & 0xFF) == 0 && options_.fault == UvcFault::Busy) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    std::vector<uint8_t> data(setup + 8, setup + 8 + length);
    int error = EPIPE;
    // For example, type 0xA1 with value 0x0B00 and index 0x0400 asks unit 4 for selector 11.
    if ((type & 0x7F) == 0x21 && (index & 0xFF) == 0) {
        error = answer(static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(value >> 8), code,
                       &data, true);
    }
    // Whatever the camera refuses, it refuses with a stall.
    urb.status = error == 0 ? 0 : -EPIPE;
    urb.actual_length = 0;
    if (error == 0) {
        urb.actual_length = static_cast<int>(data.size());
        // Only device-to-host transfers copy the answer back, placed after the setup bytes.
        if (in) umockdev_ioctl_data_update(buffer, 8, data.data(), static_cast<int>(data.size()));
    }
    umockdev_ioctl_data_update(urb_data, 0, reinterpret_cast<uint8_t*>(&urb), sizeof(urb));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes a reference so the URB outlives this ioctl; reapUrb or the destructor drops it.
        reaped_.push_back(umockdev_ioctl_data_ref(urb_data));
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Hands out submitted URBs oldest first. With none queued, both REAPURB and REAPURBNDELAY fail
// with EAGAIN instead of blocking.
void UvcCamera::reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urb = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_.empty()) {
            urb = reaped_.front();
            reaped_.pop_front();
        }
    }
    if (urb == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (slot == nullptr || umockdev_ioctl_data_set_ptr(slot, 0, urb) == FALSE) {
        umockdev_ioctl_data_unref(urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    // The queue's reference is dropped only after the client has been completed.
    umockdev_ioctl_data_unref(urb);
}

}  // namespace kestrine::devsim
