#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Kestrine/KestrineApi.h"

// Results of the capture-device look-up, valued as the system's callers test them.
constexpr int32_t XUVC_S_OK = 0;
constexpr int32_t XUVC_S_FALSE = 1;  // there is no capture device at all
constexpr int32_t XUVC_E_FAIL = static_cast<int32_t>(0x80004005u);

// A capture device bound by its path: its V4L2 node, open, and the USB device it belongs to.
struct KESTRINE_API XVideoFilter {
    XVideoFilter();
    ~XVideoFilter();
    XVideoFilter(const XVideoFilter&) = delete;
    XVideoFilter& operator=(const XVideoFilter&) = delete;

    std::string path;
    std::string card;
    std::string usb_syspath;
    uint16_t vendor = 0;
    uint16_t product = 0;
    int interface_number = -1;
    int fd = -1;
};

// Lists the capture devices: node path to card name. `error` receives "Failed: CreateDevEnum"
// when udev cannot be read and "Failed: CreateClassEnumerator" when there is no capture device.
KESTRINE_API void ListVideoDevices(std::wstring* error,
                                   std::map<std::wstring, std::wstring>* devices);

// Binds the capture device whose path is `path`, compared whole and case-sensitive. XUVC_S_OK
// with the filter set; XUVC_S_FALSE when there is no capture device; XUVC_E_FAIL otherwise.
KESTRINE_API int32_t FindVideoFilterByPath(std::wstring* error, const wchar_t* path,
                                           std::unique_ptr<XVideoFilter>* filter);

// A UVC camera's extension unit of the maker: opened by the capture device's path, one control
// read or written at a time through the video driver (the unit being the last one with the
// maker's GUID in the camera's USB descriptors). Every public operation but the static ones
// holds the object's mutex. Diagnostics go to the standard output.
class KESTRINE_API XUVCDevices {
public:
    XUVCDevices();
    // An owner calls Close first.
    virtual ~XUVCDevices();
    XUVCDevices(const XUVCDevices&) = delete;
    XUVCDevices& operator=(const XUVCDevices&) = delete;

    // Binds the capture device at `path` (closing the one bound before); false for an empty
    // path or one that no capture device has.
    bool Open(const char* path);
    // Reads (Get) or writes (Put) control `selector` of the unit: `length` bytes, whose count
    // lands in `returned` on success.
    bool UVCExtensionUnitGetProperty(uint32_t selector, unsigned char* data, uint32_t length,
                                     uint32_t* returned);
    bool UVCExtensionUnitPutProperty(uint32_t selector, unsigned char* data, uint32_t length,
                                     uint32_t* returned);
    // Writes the serial number: its first 32 bytes, zero-padded to 32, to selector 11.
    bool SetSerialNumber(const char* serial);
    void Close();

    // Nothing to set up on this system: both succeed.
    static bool InitializeCom();
    static void UninitializeCom();

protected:
    // The ID of the last extension unit with the maker's GUID in the filter's USB descriptors,
    // through `node`; true also when there is none (`node` is then left alone).
    bool FindExtensionUnitNodeID(XVideoFilter* filter, uint32_t* node);

private:
    bool property(uint32_t selector, uint8_t request, unsigned char* data, uint32_t length,
                  uint32_t* returned);

    std::unique_ptr<XVideoFilter> filter_;
    std::mutex mutex_;
    bool com_initialized_ = false;
};
