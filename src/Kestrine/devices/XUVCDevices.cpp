/*
 * Binds capture devices by path and reaches the maker's UVC extension unit through them. The free
 * functions enumerate video nodes through VideoDevices. FindVideoFilterByPath opens the named node
 * and copies its USB identity into an XVideoFilter, which owns the descriptor and closes it when
 * destroyed. XUVCDevices keeps one such filter under its mutex, and Open replaces it. Each
 * property call walks the USB descriptors for the unit, then issues a GET_CUR or SET_CUR query on
 * the open descriptor.
 */
#include "Kestrine/devices/XUVCDevices.h"

#include <linux/usb/video.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "Kestrine/devices/UvcExtensionUnit.h"
#include "Kestrine/platform/TextCodec.h"
#include "Kestrine/platform/VideoDevices.h"

using kestrine::platform::TextCodec;
using kestrine::platform::VideoDevices;

XVideoFilter::XVideoFilter() = default;

// Only a filter that reached an open node holds a descriptor of 0 or more, so the default -1
// closes nothing.
XVideoFilter::~XVideoFilter() {
    if (fd >= 0) close(fd);
}

// A failed listing and an empty one both leave `devices` untouched, and `error` is written only
// when the caller passed one.
void ListVideoDevices(std::wstring* error, std::map<std::wstring, std::wstring>* devices) {
    std::vector<VideoDevices::Node> nodes;
    if (!VideoDevices::List(&nodes)) {
        if (error != nullptr) *error = L"Failed: CreateDevEnum";
        return;
    }
    if (nodes.empty()) {
        if (error != nullptr) *error = L"Failed: CreateClassEnumerator";
        return;
    }
    if (devices == nullptr) return;
    for (const VideoDevices::Node& node : nodes) {
        // A path listed twice keeps its first name.
        devices->emplace(TextCodec::ToWide(node.path), TextCodec::ToWide(node.card));
    }
}

int32_t FindVideoFilterByPath(std::wstring* error, const wchar_t* path,
                              std::unique_ptr<XVideoFilter>* filter) {
    VideoDevices::Node node;
    // The node asked for alone; the whole list only says why it is missing.
    if (path == nullptr || filter == nullptr ||
        !VideoDevices::Find(TextCodec::ToNarrow(path), &node)) {
        // Here the listing only picks the result. A listing failure is XUVC_E_FAIL with the error
        // text, an empty list is XUVC_S_FALSE, and a list without the path, or null arguments, is
        // XUVC_E_FAIL with `error` left as it was.
        std::vector<VideoDevices::Node> nodes;
        if (!VideoDevices::List(&nodes)) {
            if (error != nullptr) *error = L"Failed: CreateDevEnum";
            return XUVC_E_FAIL;
        }
        return nodes.empty() ? XUVC_S_FALSE : XUVC_E_FAIL;
    }
    const int fd = kestrine::platform::OpenVideoNode(node.path);
    // A node that exists but cannot be opened fails, and `*filter` keeps its previous value.
    if (fd < 0) return XUVC_E_FAIL;
    auto bound = std::make_unique<XVideoFilter>();
    bound->path = node.path;
    bound->card = node.card;
    bound->usb_syspath = node.usb_syspath;
    bound->vendor = node.vendor;
    bound->product = node.product;
    bound->interface_number = node.interface_number;
    bound->fd = fd;
    *filter = std::move(bound);
    return XUVC_S_OK;
}

XUVCDevices::XUVCDevices() = default;

XUVCDevices::~XUVCDevices() = default;

bool XUVCDevices::InitializeCom() { return true; }

void XUVCDevices::UninitializeCom() {}

bool XUVCDevices::Open(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    // Close takes the mutex itself, so it must run before the lock below. The old binding is
    // dropped even when the new path proves unknown.
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the look-up, so the flag stays true after a failed Open until Close clears it.
    com_initialized_ = true;
    std::wstring error;
    const int32_t result = FindVideoFilterByPath(&error, TextCodec::ToWide(path).c_str(), &filter_);
    if (result != XUVC_S_OK) {
        // Printed in hex: XUVC_E_FAIL shows as 80004005 and XUVC_S_FALSE as 1.
        std::printf("Create filter failed %x\n", static_cast<unsigned>(result));
        std::fflush(stdout);
        return false;
    }
    return true;
}

void XUVCDevices::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_.reset();
    com_initialized_ = false;
}

bool XUVCDevices::FindExtensionUnitNodeID(XVideoFilter* filter, uint32_t* node) {
    if (filter == nullptr) {
        std::printf("pUnkOuter is null.\n");
        return false;
    }
    std::vector<uint8_t> descriptors;
    if (!VideoDevices::UsbDescriptors(filter->usb_syspath, &descriptors)) {
        std::printf("IKsTopologyInfo query interface failed.\n");
        return false;
    }
    uint8_t unit = 0;
    // Found stores the unit ID. NoUnit returns true with `node` untouched, so the caller's
    // starting value stands. Only malformed descriptors fail.
    switch (kestrine::FindUvcExtensionUnit(descriptors.data(), descriptors.size(),
                                           kestrine::kUvcMakerUnitGuid, filter->interface_number,
                                           &unit)) {
        case kestrine::UvcDescriptorWalk::Found:
            *node = unit;
            return true;
        case kestrine::UvcDescriptorWalk::NoUnit:
            return true;
        case kestrine::UvcDescriptorWalk::Malformed:
            break;
    }
    std::printf("IKsTopologyInfo get num nodes failed.\n");
    return false;
}

bool XUVCDevices::property(uint32_t selector, uint8_t request, unsigned char* data, uint32_t length,
                           uint32_t* returned) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!filter_) {
        std::printf("pUnkOuter is null.\n");
        return false;
    }
    // Without a unit of the maker, unit 0 is asked, which no camera has.
    uint32_t node = 0;
    if (!FindExtensionUnitNodeID(filter_.get(), &node)) {
        std::printf("don't extension unit node id.\n");
        return false;
    }
    // The query takes a byte-wide unit and selector and a 16-bit length. Selector 256 or a length
    // of 65536 is refused rather than truncated, and a null buffer is accepted only with length 0.
    if (selector > 0xFF || node > 0xFF || length > 0xFFFF || (data == nullptr && length > 0)) {
        return false;
    }
    const int error = kestrine::platform::ExtensionUnitQuery(
        filter_->fd, static_cast<uint8_t>(node), static_cast<uint8_t>(selector), request, data,
        static_cast<uint16_t>(length));
    if (error != 0) return false;
    // `returned` gets the length asked for, not a count reported by the driver.
    if (returned != nullptr) *returned = length;
    return true;
}

bool XUVCDevices::UVCExtensionUnitGetProperty(uint32_t selector, unsigned char* data,
                                              uint32_t length, uint32_t* returned) {
    return property(selector, UVC_GET_CUR, data, length, returned);
}

bool XUVCDevices::UVCExtensionUnitPutProperty(uint32_t selector, unsigned char* data,
                                              uint32_t length, uint32_t* returned) {
    return property(selector, UVC_SET_CUR, data, length, returned);
}

bool XUVCDevices::SetSerialNumber(const char* serial) {
    unsigned char block[kestrine::kUvcIdentitySize] = {};
    // strnlen caps the copy at the block. With a 32-byte block, a 40-character serial sends its
    // first 32 bytes with no terminator, and a 5-character one sends 5 bytes and 27 zeros. A null
    // serial sends all zeros.
    if (serial != nullptr) std::memcpy(block, serial, strnlen(serial, sizeof block));
    uint32_t returned = 0;
    if (!UVCExtensionUnitPutProperty(kestrine::kUvcSerialSelector, block, sizeof block,
                                     &returned)) {
        std::cout << "set sequence number failed.\n";
        std::cout.flush();
        return false;
    }
    return true;
}
