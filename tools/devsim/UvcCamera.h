#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "UsbTestbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace kestrine::devsim {

// How a simulated UVC camera misbehaves.
enum class UvcFault {
    None,
    NoUnit,  // its descriptors hold no extension unit of the maker
    Stall,   // the camera stalls every request to the extension unit (the kernel says EPIPE)
    Busy,    // the video driver holds the control interface: usbfs requests to it get EBUSY
    // Faults of its storage mode (played by UsbLab, the camera itself answers as with None):
    NoVolume,     // takes the service command but never presents its volume
    KeepsVolume,  // presents its volume and never withdraws it, whatever is written there
    DropsVolume,  // gives up storage mode half a second after presenting, unless triggered first
};

// "none", "no-unit", "stall", "busy", "no-volume", "keeps-volume", "drops-volume".
bool ParseUvcFault(const std::string& name, UvcFault* fault);
const char* UvcFaultNames();

// The maker's extension-unit GUID as the descriptors store it (USB byte order).
extern const std::array<uint8_t, 16> kMakerUnitGuid;

// One of the maker's UVC cameras on a USB testbed: the USB device with its descriptors (a video
// control interface with a camera terminal, a processing unit and the extension units asked
// for, and a video streaming interface), the control interface with its capture node
// /dev/videoN and the metadata node after it, as uvcvideo makes them, and the device's usbfs
// node /dev/bus/usb/001/NNN.
//
// The capture node answers as uvcvideo does: VIDIOC_QUERYCAP, and UVCIOC_CTRL_QUERY on the
// extension units (ENOENT for a unit or selector the descriptors do not give, ENOBUFS for a size
// other than the control's, EBADRQC for a request the control does not take, EINVAL for an
// unknown request, EPIPE when the camera stalls). The usbfs node takes the same controls as
// class requests in control transfers (a stall for anything else). The maker's controls:
// selector 9 firmware version, 10 model, 11 serial number (32-byte texts; 11 also written), and 6
// the 4-byte service command, write only. Every query is recorded.
class UvcCamera {
public:
    struct Unit {
        uint8_t id = 17;
        std::array<uint8_t, 16> guid = kMakerUnitGuid;
    };

    // A V4L2 control the camera offers, as uvcvideo maps it.
    struct Control {
        uint32_t id = 0;
        std::string name;
        int32_t minimum = 0;
        int32_t maximum = 0;
        int32_t step = 1;
        int32_t default_value = 0;
        bool menu = false;  // a menu of the two items minimum and maximum
    };

    // A pixel format with its frame sizes, each offered at the same frame rates.
    struct Format {
        uint32_t fourcc = 0;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::vector<uint32_t> rates;  // frames per second, fastest first
    };

    static std::vector<Control> DefaultControls();
    static std::vector<Format> DefaultFormats();

    struct Options {
        uint16_t vendor = 0x12D3;
        uint16_t product = 0x4322;
        std::string card = "Kestrine UVC Camera";  // USB product string and V4L2 card name
        std::string model = "KC-U100";
        std::string version = "V2.1.7";
        std::string serial = "UVC2024000001";
        // The extension units in descriptor order; every unit with the maker's GUID carries the
        // maker's controls.
        std::vector<Unit> units = {Unit{}};
        UvcFault fault = UvcFault::None;
        // How long the camera takes to answer each request to an extension unit, whichever way
        // it comes.
        std::chrono::milliseconds answer_delay{0};
        std::vector<Control> controls = DefaultControls();
        std::vector<Format> formats = DefaultFormats();
    };

    // The streaming format as the camera holds it.
    struct Streaming {
        uint32_t fourcc = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t interval_numerator = 1;  // time per frame, in seconds
        uint32_t interval_denominator = 30;
    };

    // One query as the camera took it; `usb` when it came through usbfs.
    struct Query {
        uint8_t unit = 0;
        uint8_t selector = 0;
        uint8_t request = 0;        // UVC request code: 0x01 SET_CUR, 0x81 GET_CUR, ...
        std::vector<uint8_t> data;  // what a SET_CUR wrote
        bool usb = false;
    };

    UvcCamera(UsbTestbed& testbed, Options options);
    ~UvcCamera();
    UvcCamera(const UvcCamera&) = delete;
    UvcCamera& operator=(const UvcCamera&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The capture node, the metadata node and the usbfs node.
    const std::string& path() const { return node_; }
    const std::string& metadata_path() const { return meta_node_; }
    const std::string& usb_path() const { return usb_node_; }

    std::vector<Query> queries() const;
    // Extension-unit requests answered (each after the answer delay).
    size_t answers() const;
    // VIDIOC_QUERYCAP calls on the capture node: how often a host opened it to see what it is.
    size_t capability_queries() const;
    // The serial number as the camera holds it now (a SET_CUR of selector 11 changes it).
    std::string serial() const;
    // Service commands taken (SET_CUR of selector 6).
    size_t service_commands() const;
    // A control's value now; false when the camera has no such control.
    bool control(uint32_t id, int32_t* value) const;
    // Every control written (VIDIOC_S_CTRL), with the value asked for, in order.
    std::vector<std::pair<uint32_t, int32_t>> control_writes() const;
    Streaming streaming() const;
    // The time per frame the last VIDIOC_S_PARM asked for, before the camera chose its nearest.
    std::pair<uint32_t, uint32_t> requested_interval() const;

    // The device's descriptors as sysfs holds them: the device descriptor, then its one
    // configuration.
    static std::vector<uint8_t> Descriptors(const Options& options);

private:
    struct UnitControl {
        uint16_t size;
        uint8_t info;  // GET_INFO: bit 0 GET, bit 1 SET
    };

    static int HandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static int HandleUsbIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);

    std::string record() const;
    bool attach(const std::string& node, UMockdevIoctlBase** handler, void* callback);
    void handleVideo(UMockdevIoctlClient* client);
    void handleUsb(UMockdevIoctlClient* client);
    void controlQuery(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Under mutex_: a V4L2 control or format request on the record `data`; the errno of a
    // refusal, else 0. False when the request is not one of them.
    bool v4l2(unsigned long request, std::vector<uint8_t>* data, int* error);
    const Control* findControl(uint32_t id) const;
    // The control asked for, or the next one after it with V4L2_CTRL_FLAG_NEXT_CTRL.
    const Control* queryControl(uint32_t id) const;
    int getControl(uint32_t id, int32_t* value);
    int setControl(uint32_t id, int32_t value);
    void extControls(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    void submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Under mutex_: answers a request to a control of a unit; the errno of a refusal, else 0.
    // `data` holds what a SET_CUR writes and receives what a GET_ request reads.
    int request(uint8_t unit, uint8_t selector, uint8_t code, std::vector<uint8_t>* data, bool usb);
    // The request to an extension unit whole: request() under mutex_, then the camera's time to
    // answer when a unit took it.
    int answer(uint8_t unit, uint8_t selector, uint8_t code, std::vector<uint8_t>* data, bool usb);
    bool makerUnit(uint8_t unit) const;
    std::vector<uint8_t> text(const std::string& value) const;

    UsbTestbed& testbed_;
    Options options_;
    std::string error_;
    std::string node_;
    std::string meta_node_;
    std::string usb_node_;
    std::string port_;
    std::string usb_syspath_;
    std::string control_syspath_;
    std::string streaming_syspath_;
    std::string video_syspath_;
    std::string meta_syspath_;
    UMockdevIoctlBase* video_handler_ = nullptr;
    UMockdevIoctlBase* usb_handler_ = nullptr;

    mutable std::mutex mutex_;
    std::string serial_;
    std::vector<Query> queries_;
    size_t answers_ = 0;
    size_t capability_queries_ = 0;
    size_t service_commands_ = 0;
    std::map<uint32_t, int32_t> values_;
    std::vector<std::pair<uint32_t, int32_t>> control_writes_;
    Streaming streaming_;
    std::pair<uint32_t, uint32_t> requested_interval_{0, 0};
    std::deque<UMockdevIoctlData*> reaped_;  // URBs done, waiting to be reaped
};

}  // namespace kestrine::devsim
