/*
 * Runs the usb subcommands. list runs one pass of the USB search: a callback copies each reported
 * device record into a row, and the rows print as JSON or as an escaped text table. set-serial
 * opens the UVC camera at a path, writes a serial number of at most 32 bytes and closes the camera
 * again. The callback's user pointer is the local vector that list fills, and it is cleared once
 * the pass ends.
 */
#include "UsbCommand.h"

#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/devices/XUVCDevices.h"
#include "Kestrine/devices/XUsbSearchTask.h"
#include "TerminalText.h"
#include "TextColumns.h"

namespace kestrine::tool {

namespace {

// One found device, with each field already turned from the record's fixed-size char arrays into a
// string.
struct UsbRow {
    std::string kind;
    std::string name;
    std::string model;
    std::string version;
    std::string serial;
    std::string path;
};

const char* kindName(int32_t type) {
    switch (type) {
        case USB_DEV_UVC: return "uvc";
        case USB_DEV_HID: return "hid";
        case USB_DEV_SERIAL: return "serial";
        default: return "unknown";
    }
}

template <size_t N>
std::string field(const char (&text)[N]) {
    // Reads up to the first zero byte, or all N bytes when none ends the array, so a field that
    // fills its array is not read past its end.
    return std::string(text, strnlen(text, N));
}

void onDevice(const char* data, int length, void* user) {
    ts_UsbDeviceInfo record;
    // A null record or one of the wrong size is dropped; the bytes are copied into a local record
    // only when the length matches exactly.
    if (data == nullptr || length != static_cast<int>(sizeof record)) return;
    std::memcpy(&record, data, sizeof record);
    // user is the rows vector that list() passes to set_cb.
    static_cast<std::vector<UsbRow>*>(user)->push_back(
        {kindName(record.type), field(record.name), field(record.model), field(record.version),
         field(record.serial), field(record.path)});
}

}  // namespace

CLI::App* UsbCommand::Register(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("usb", "Find the maker's USB devices");
    sub->require_subcommand(1);
    list_ = sub->add_subcommand("list", "List the HID devices, serial MCUs and UVC cameras on the USB ports");
    list_->add_flag("--json", json_, "Print the devices as JSON");
    set_serial_ = sub->add_subcommand("set-serial", "Give a UVC camera a new serial number");
    set_serial_->add_option("path", path_, "The camera's video node, as usb list shows it")
        ->required();
    set_serial_->add_option("serial", serial_, "The new serial number (at most 32 bytes)")
        ->required();
    return sub;
}

int UsbCommand::Run(const GlobalOptions& /*options*/) {
    // The subcommand that was parsed decides; require_subcommand(1) in Register leaves list as the
    // only other case.
    return set_serial_->parsed() ? setSerial() : list();
}

int UsbCommand::setSerial() {
    // This is checked before the camera is opened, so a serial number that is too long never
    // reaches it.
    if (serial_.size() > 32) {
        std::fprintf(stderr, "kestrine usb set-serial: the serial number has more than 32 bytes\n");
        return kExitUsage;
    }
    XUVCDevices camera;
    if (!camera.Open(path_.c_str())) {
        std::fprintf(stderr, "kestrine usb set-serial: no UVC camera at %s\n", path_.c_str());
        camera.Close();
        return kExitFailed;
    }
    const bool written = camera.SetSerialNumber(serial_.c_str());
    camera.Close();
    if (!written) {
        std::fprintf(stderr, "kestrine usb set-serial: the camera at %s refused the serial number\n",
                     path_.c_str());
        return kExitFailed;
    }
    std::fprintf(Out(), "%s: serial number %s\n", path_.c_str(), Printable(serial_).c_str());
    return kExitOk;
}

int UsbCommand::list() {
    std::vector<UsbRow> rows;
    XUsbSearchTask::set_cb(&onDevice, &rows);
    // One pass on this thread: the tool waits for its end anyway, and the search blocks.
    XUsbSearchTask::Get()->Init();
    // The callback is cleared so that it no longer points at rows, which is a local of this call.
    XUsbSearchTask::set_cb(nullptr, nullptr);

    if (json_) {
        Json::Value devices(Json::arrayValue);
        for (const UsbRow& row : rows) {
            Json::Value device;
            device["kind"] = row.kind;
            device["name"] = row.name;
            device["model"] = row.model;
            device["version"] = row.version;
            device["serial"] = row.serial;
            device["path"] = row.path;
            devices.append(device);
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::fprintf(Out(), "%s\n", Json::writeString(builder, devices).c_str());
    } else if (rows.empty()) {
        std::fprintf(Out(), "no USB devices found\n");
    } else {
        std::vector<std::vector<std::string>> cells;
        for (const UsbRow& row : rows) {
            // kind is not escaped: it is always one of kindName's fixed words.
            cells.push_back({row.kind, Printable(row.name), Printable(row.model),
                             Printable(row.version), Printable(row.serial), Printable(row.path)});
        }
        std::fputs(TextColumns({"KIND", "NAME", "MODEL", "VERSION", "SERIAL", "PATH"}, cells)
                       .c_str(),
                   Out());
    }
    // Finding nothing counts as a failure, even when an empty JSON array was printed.
    return rows.empty() ? kExitFailed : kExitOk;
}

}  // namespace kestrine::tool
