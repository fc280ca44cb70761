/*
 * Simulates a hidraw device on a umockdev testbed. The constructor reserves node and port numbers,
 * adds a sysfs record chain and attaches a handler whose ioctl, read and write signals reach the
 * static Handle functions. Writes are parsed by take under mutex_: firmware data reports go to
 * takeData, and other reports are recorded and answered by answer reports queued with a ready
 * time. Reads pop the front answer once it is ready and otherwise fail with EAGAIN. The accessors
 * read the same state under mutex_, and changed_ wakes WaitForData on each write.
 */
#include "HIDDevice.h"

#include <errno.h>
#include <json/reader.h>
#include <json/value.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kestrine::devsim {

namespace {

constexpr size_t kReportSize = 1024;  // input and output reports, without the report ID
// As take reads it: byte 0 report ID, 1–4 magic, 5–8 command, 9–10 length, 11 flag, and the
// payload from byte 13.
constexpr size_t kHeader = 13;        // report ID and header of a report written
// A written report has 1 + 1024 bytes, and 1025 − 13 leaves at most 1012 payload bytes.
constexpr size_t kMaxData = 1012;
// The host must flag the data report that ends each block of this many bytes.
constexpr size_t kBlock = 1048576;

// Command codes matched against bytes 5–8 of a written report and written into bytes 4–7 of an
// answer.
constexpr uint32_t kUpgradeRequest = 30001008;
constexpr uint32_t kUpgradeAnswer = 30002008;
constexpr uint32_t kData = 3004;
constexpr uint32_t kProgressRequest = 40001207;
constexpr uint32_t kProgressAnswer = 40002207;
constexpr uint32_t kRebootRequest = 40001086;
constexpr uint32_t kRebootAnswer = 40002086;
constexpr uint32_t kIdentityRequest = 40001117;
constexpr uint32_t kIdentityAnswer = 40002117;

// Vendor page FF00: one 1024-byte input report and one 1024-byte output report, no report ID.
const uint8_t kDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                               0xFF, 0x00, 0x75, 0x08, 0x96, 0x00, 0x04, 0x09, 0x01, 0x81,
                               0x02, 0x96, 0x00, 0x04, 0x09, 0x01, 0x91, 0x02, 0xC0};

const struct {
    const char* name;
    HIDFault fault;
} kFaults[] = {
    {"none", HIDFault::None},
    {"no-serial", HIDFault::NoSerial},
    {"not-json", HIDFault::NotJson},
    {"silent-upgrade", HIDFault::SilentUpgrade},
    {"stalled-progress", HIDFault::StalledProgress},
    {"read-error", HIDFault::ReadError},
    {"vanish", HIDFault::Vanish},
};

// Assembles a little-endian value: for example, bytes {0x08, 0x02} give 0x0208.
uint32_t little(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// Gives two uppercase digits per byte, and pair holds two digits plus the NUL.
std::string hex(const uint8_t* bytes, size_t count) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

// Keeps only the low 16 bits: 0x12345 gives "2345".
std::string hex4(unsigned value, bool upper) {
    char text[12];
    std::snprintf(text, sizeof(text), upper ? "%04X" : "%04x", value & 0xFFFFu);
    return text;
}

// Ends an ioctl that fills the record its argument points to.
template <typename T>
void complete(UMockdevIoctlClient* client, UMockdevIoctlData* arg, const T& value) {
    // Resolves the pointer argument to sizeof(T) bytes of the caller's memory, and fails the call
    // with EFAULT if that is impossible.
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
    if (out == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The update takes a non-const pointer, so a local copy is passed.
    T copy = value;
    umockdev_ioctl_data_update(out, 0, reinterpret_cast<uint8_t*>(&copy), sizeof(T));
    umockdev_ioctl_client_complete(client, 0, 0);
}

}  // namespace

// Searches kFaults linearly, and leaves *fault untouched when the name is unknown.
bool ParseHIDFault(const std::string& name, HIDFault* fault) {
    for (const auto& entry : kFaults) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

// Written out by hand, so a name added to kFaults has to be added here as well.
const char* HIDFaultNames() {
    return "none, no-serial, not-json, silent-upgrade, stalled-progress, read-error, vanish";
}

HIDDevice::HIDDevice(UsbTestbed& testbed, Options options)
    : testbed_(testbed), options_(std::move(options)) {
    // Leaves handler_ null, so the destructor does nothing.
    if (!testbed_.ok()) {
        error_ = testbed_.error();
        return;
    }
    const int number = testbed_.Allocate("hidraw");
    const int usb_number = testbed_.Allocate("usb-port");
    // For example, usb_number 0 gives port "1-1" and devnum_ 2, and hidraw number 0 with the
    // default ids gives ".../1-1:1.0/0003:1703:0005.0001".
    const std::string port = "1-" + std::to_string(usb_number + 1);
    // Numbered by port like every device on the bus, so that no two share an address.
    devnum_ = usb_number + 2;
    node_ = "/dev/hidraw" + std::to_string(number);
    usb_syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    interface_syspath_ = usb_syspath_ + "/" + port + ":1.0";
    hid_syspath_ = interface_syspath_ + "/0003:" + hex4(options_.vendor, true) + ":" +
                   hex4(options_.product, true) + "." + hex4(number + 1, true);
    std::string failure;
    // Returns before any handler exists, so handler_ stays null.
    if (!testbed_.Add(record(number), &failure)) {
        error_ = "umockdev refused the HID device: " + failure;
        return;
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&HIDDevice::HandleIoctl), this);
    g_signal_connect(handler_, "handle-read", G_CALLBACK(&HIDDevice::HandleRead), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(&HIDDevice::HandleWrite), this);
    GError* attach_error = nullptr;
    // On failure error_ is set but handler_ stays set, so the destructor still disconnects and
    // releases it.
    if (umockdev_testbed_attach_ioctl(testbed_.get(), node_.c_str(), handler_, &attach_error) ==
        FALSE) {
        error_ = std::string("umockdev refused the HID handler: ") +
                 (attach_error != nullptr ? attach_error->message : "?");
        if (attach_error != nullptr) g_error_free(attach_error);
    }
}

HIDDevice::~HIDDevice() {
    // Null only when construction stopped before the handler was made, and nothing is then
    // detached or removed.
    if (handler_ == nullptr) return;
    // No call may reach this object once it is gone.
    g_signal_handlers_disconnect_by_data(handler_, this);
    umockdev_testbed_detach_ioctl(testbed_.get(), node_.c_str(), nullptr);
    g_object_unref(handler_);
    // Gone from /sys and /dev too, children first, so that later listings do not see it.
    const std::string hidraw = hid_syspath_ + "/hidraw/" + node_.substr(std::strlen("/dev/"));
    // Removes the hidraw node, then the HID device, the interface and the USB device.
    for (const std::string& syspath : {hidraw, hid_syspath_, interface_syspath_, usb_syspath_}) {
        testbed_.Remove(syspath);
    }
}

// Builds the umockdev record text: one block per sysfs device, separated by blank lines, with each
// P: path given without the leading "/sys".
std::string HIDDevice::record(int number) const {
    // The serial number is the USB device's string and the HID record's HID_UNIQ, where hidraw
    // takes it from; a device without one has an empty HID_UNIQ.
    const bool has_serial = options_.fault != HIDFault::NoSerial;
    const int devnum = devnum_;
    const std::string no_sys = "/sys";
    std::string out;
    out += "P: " + usb_syspath_.substr(no_sys.size()) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\n";
    // Zero-pads to three digits: devnum 2 gives "1002", then "002".
    out += "E: DEVNUM=" + std::to_string(1000 + devnum).substr(1) + "\n";
    out += "A: idVendor=" + hex4(options_.vendor, false) + "\n";
    out += "A: idProduct=" + hex4(options_.product, false) + "\n";
    out += "A: bcdDevice=0100\nA: manufacturer=Kestrine devices\n";
    out += "A: product=" + options_.name + "\n";
    if (has_serial) out += "A: serial=" + options_.serial + "\n";
    out += "A: busnum=1\nA: devnum=" + std::to_string(devnum) + "\nA: speed=12\n";
    out += "A: dev=189:" + std::to_string(devnum - 1) + "\n\n";

    out += "P: " + interface_syspath_.substr(no_sys.size()) + "\n";
    out += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    out += "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n";

    out += "P: " + hid_syspath_.substr(no_sys.size()) + "\n";
    out += "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
    // Pads each id to eight hex digits: "0003:00001703:00000005" with the defaults.
    out += "E: HID_ID=0003:0000" + hex4(options_.vendor, true) + ":0000" +
           hex4(options_.product, true) + "\n";
    out += "E: HID_NAME=Kestrine devices " + options_.name + "\n";
    out += "E: HID_PHYS=usb-0000:00:14.0-1/input0\n";
    out += "E: HID_UNIQ=" + (has_serial ? options_.serial : std::string()) + "\n";
    out += "H: report_descriptor=" + hex(kDescriptor, sizeof(kDescriptor)) + "\n\n";

    const std::string name = node_.substr(std::strlen("/dev/"));
    out += "P: " + hid_syspath_.substr(no_sys.size()) + "/hidraw/" + name + "\n";
    out += "N: " + name + "=00\n";
    out += "E: SUBSYSTEM=hidraw\nE: DEVNAME=" + node_ + "\n";
    out += "A: dev=240:" + std::to_string(number) + "\n";
    // Links the hidraw node to the HID device two levels up.
    out += "L: device=../..\n";
    return out;
}

// Each accessor copies under mutex_, so callers get a snapshot while the handler goes on changing
// the state.
std::vector<std::vector<uint8_t>> HIDDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<HIDDevice::Report> HIDDevice::data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

int64_t HIDDevice::announced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_;
}

std::string HIDDevice::firmware() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

// An upgrade request that failed to parse leaves announced_ at −1, which fails the check.
bool HIDDevice::verified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_errors_ == 0 && announced_ >= 0 &&
           firmware_.size() == static_cast<size_t>(announced_) &&
           (options_.expected.empty() || firmware_ == options_.expected);
}

size_t HIDDevice::protocol_errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_errors_;
}

size_t HIDDevice::handshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

size_t HIDDevice::reboots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots_;
}

size_t HIDDevice::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

std::chrono::steady_clock::duration HIDDevice::transfer_time() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both points start at the clock's epoch, so the result is zero before any data report.
    return last_data_ - first_data_;
}

bool HIDDevice::WaitForData(size_t reports, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Woken by the notify in HandleWrite, and it returns the predicate's value even when the
    // time-out passes.
    return changed_.wait_for(lock, timeout, [&] { return data_.size() >= reports; });
}

void HIDDevice::Unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = true;
        // Answers not yet read are dropped.
        queue_.clear();
    }
    // Sent outside the lock.
    testbed_.Uevent(hid_syspath_ + "/hidraw/" + node_.substr(std::strlen("/dev/")), "remove");
}

// Called with mutex_ held. With Vanish and fault_after 0, data_.size() >= 0 holds at once, so
// every call fails from the start.
bool HIDDevice::failing() const {
    return unplugged_ ||
           (options_.fault == HIDFault::Vanish && data_.size() >= options_.fault_after);
}

// Returns TRUE on each path, so umockdev takes every request as handled here.
int HIDDevice::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* device = static_cast<HIDDevice*>(self);
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        if (device->failing()) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
    }
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (request == HIDIOCGRDESCSIZE) {
        const int size = sizeof(kDescriptor);
        complete(client, arg, size);
        return TRUE;
    }
    // Reads the size field the caller filled in, and fails with EINVAL if the buffer is too small
    // for the descriptor.
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* out =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
        hidraw_report_descriptor descriptor{};
        if (out != nullptr) std::memcpy(&descriptor, out->data, sizeof(descriptor));
        if (out != nullptr && descriptor.size < sizeof(kDescriptor)) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        std::memcpy(descriptor.value, kDescriptor, sizeof(kDescriptor));
        // If the argument could not be resolved, complete fails the call with EFAULT.
        complete(client, arg, descriptor);
        return TRUE;
    }
    if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = 3;  // BUS_USB
        // The hidraw_devinfo fields are signed 16-bit, so the ids are cast.
        info.vendor = static_cast<int16_t>(device->options_.vendor);
        info.product = static_cast<int16_t>(device->options_.product);
        complete(client, arg, info);
        return TRUE;
    }
    if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x06 || _IOC_NR(request) == 0x07)) {
        // The device has no feature reports: the kernel passes the stall on.
        umockdev_ioctl_client_complete(client, -1, EPIPE);
        return TRUE;
    }
    // Any other request fails as not supported.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

// Checks in order: unplugged or vanished gives ENODEV, ReadError after fault_after data reports
// gives EIO, and no answer ready gives EAGAIN.
int HIDDevice::HandleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* device = static_cast<HIDDevice*>(self);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::vector<uint8_t> report;
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        if (device->failing()) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        if (device->options_.fault == HIDFault::ReadError &&
            device->data_.size() >= device->options_.fault_after) {
            umockdev_ioctl_client_complete(client, -1, EIO);
            return TRUE;
        }
        if (device->queue_.empty() ||
            device->queue_.front().ready > std::chrono::steady_clock::now()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        report = std::move(device->queue_.front().report);
        device->queue_.pop_front();
        // Counts only answers that were actually handed over.
        ++device->answers_;
    }
    // hidraw hands over one whole report, cut to the reader's buffer.
    const size_t count = std::min(report.size(), static_cast<size_t>(arg->data_len));
    // For example, a 1024-byte answer read into a 64-byte buffer returns 64, and the rest of that
    // report is lost.
    umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<int>(count));
    umockdev_ioctl_client_complete(client, static_cast<long>(count), 0);
    return TRUE;
}

int HIDDevice::HandleWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* device = static_cast<HIDDevice*>(self);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const auto* bytes = static_cast<const uint8_t*>(arg->data);
    // Copied before the lock is taken, so take works on its own bytes.
    const std::vector<uint8_t> report(bytes, bytes + arg->data_len);
    std::chrono::steady_clock::time_point done;
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        if (device->failing()) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        // Defaults to now, so a write that is not a paced data report returns at once.
        device->taken_at_ = std::chrono::steady_clock::now();
        device->take(report);
        done = device->taken_at_;
        device->changed_.notify_all();
    }
    // A write returns once the device has taken the report, in its own time.
    std::this_thread::sleep_until(done);
    umockdev_ioctl_client_complete(client, static_cast<long>(report.size()), 0);
    return TRUE;
}

void HIDDevice::take(const std::vector<uint8_t>& report) {
    // A report that is too short, has a nonzero ID or has the wrong magic counts as an error but
    // is still recorded whole.
    if (report.size() < kHeader || report[0] != 0 ||
        std::memcmp(report.data() + 1, "FDTH", 4) != 0) {
        ++protocol_errors_;
        requests_.push_back(report);
        return;
    }
    Report header;
    header.command = little(report.data() + 5, 4);
    header.length = static_cast<uint16_t>(little(report.data() + 9, 2));
    header.flag = report[11];
    header.size = report.size();
    // Data reports are kept only as headers in data_, not in requests_.
    if (header.command == kData) {
        takeData(report, header);
        return;
    }
    requests_.push_back(report);
    switch (header.command) {
        case kIdentityRequest:
            if (options_.fault == HIDFault::NotJson) {
                // Sent without the answer header, as plain text padded to 1024 bytes.
                answerText("DeviceName=" + options_.name + ";Serial=" + options_.serial);
            } else {
                Json::Value identity(Json::objectValue);
                identity["DeviceName"] = options_.name;
                identity["ProductModel"] = options_.model;
                identity["Serial"] = options_.serial;
                identity["BiosVersion"] = options_.bios_version;
                answer(kIdentityAnswer, identity.toStyledString());
            }
            break;
        case kUpgradeRequest: {
            // The text and its NUL; FileType 2 is a firmware.
            const size_t length = header.length;
            Json::Value request;
            Json::Reader reader;
            // The length counts the text's NUL: a 40-character text has length 41, and byte 13 +
            // 40 must be 0.
            const bool whole = length >= 1 && kHeader + length <= report.size() &&
                               report[kHeader + length - 1] == 0;
            const char* text = reinterpret_cast<const char*>(report.data() + kHeader);
            // The NUL is left out of the parse, and strict mode is off.
            const bool parsed = whole && reader.parse(text, text + length - 1, request, false) &&
                                request.isObject() && request["FileType"] == 2 &&
                                request["FileSize"].isIntegral() &&
                                request["FileSize"].asInt64() > 0;
            // Each upgrade request restarts the transfer, parsed or not.
            firmware_.clear();
            progress_answers_ = 0;
            block_ = 0;
            if (!parsed) {
                ++protocol_errors_;
                announced_ = -1;
                // Rejects the request with status 1 and an empty body.
                answer(kUpgradeAnswer, "", 1);
                break;
            }
            announced_ = request["FileSize"].asInt64();
            // SilentUpgrade accepts the size but sends nothing back.
            if (options_.fault != HIDFault::SilentUpgrade) answer(kUpgradeAnswer, "");
            break;
        }
        case kProgressRequest: {
            // Until every announced byte has arrived, the answer is status 1 with the percent
            // received.
            const bool complete =
                announced_ > 0 && firmware_.size() == static_cast<size_t>(announced_);
            if (!complete) {
                answer(kProgressAnswer, progressJson(1, received_percent()));
            } else if (options_.fault == HIDFault::StalledProgress) {
                // Repeats the first scripted value, or 50 if there is none, without ever reaching
                // status 2.
                answer(kProgressAnswer,
                       progressJson(1, options_.progress.empty() ? 50 : options_.progress[0]));
            } else if (progress_answers_ < options_.progress.size()) {
                answer(kProgressAnswer, progressJson(1, options_.progress[progress_answers_++]));
            } else {
                // Given once the scripted values are used up, and on every request after that.
                answer(kProgressAnswer, progressJson(2, options_.written_progress));
            }
            break;
        }
        case kRebootRequest:
            ++reboots_;
            answer(kRebootAnswer, "");
            break;
        default:
            // An unknown command counts as an error and gets no answer, but it stays in requests_.
            ++protocol_errors_;
            break;
    }
}

void HIDDevice::takeData(const std::vector<uint8_t>& report, const Report& header) {
    const auto now = std::chrono::steady_clock::now();
    taken_at_ = now;
    // With 100 reports per second the interval is 10 ms: a report arriving 3 ms after the last one
    // is taken at +10 ms, and its write returns then. The first report never waits.
    if (options_.reports_per_second > 0 && !data_.empty()) {
        // One report per slot of the device's pace: a report that comes early waits for its
        // slot, one that comes late is taken at once.
        const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / options_.reports_per_second));
        taken_at_ = std::max(now, last_data_ + interval);
    }
    if (data_.empty()) first_data_ = taken_at_;
    last_data_ = taken_at_;
    // Recorded even when rejected below, so it still counts for WaitForData and fault_after.
    data_.push_back(header);
    const size_t length = header.length;
    // A report is rejected if no size was announced, its length is 0 or over 1012, it claims more
    // bytes than were written, or it goes past the announced size.
    if (announced_ < 0 || length == 0 || length > kMaxData || kHeader + length > report.size() ||
        firmware_.size() + length > static_cast<size_t>(announced_)) {
        ++protocol_errors_;
        return;
    }
    firmware_.append(reinterpret_cast<const char*>(report.data() + kHeader), length);
    block_ += length;
    // The host flags the report that ends a block of 1 MiB or the file, and only that one.
    const bool ends = block_ == kBlock || firmware_.size() == static_cast<size_t>(announced_);
    // With 1012-byte reports, 1036 of them leave 1048432 bytes in the block, and a full 1037th
    // gives 1049444, which is an error. The report that ends a block must land exactly on 1 MiB,
    // and the flag must sit on that report and no other.
    if (block_ > kBlock || (header.flag != 0) != ends) ++protocol_errors_;
    // Each new block counts from zero after a flag or after the block was reached or passed.
    if (header.flag != 0 || block_ >= kBlock) block_ = 0;
    if (header.flag != 0) {
        ++handshakes_;
        answer(kProgressAnswer, progressJson(1, received_percent()));
    }
}

// Truncates: 999 of 1000 bytes gives 99.
int HIDDevice::received_percent() const {
    if (announced_ <= 0) return 0;
    return static_cast<int>(firmware_.size() * 100 / static_cast<size_t>(announced_));
}

std::string HIDDevice::progressJson(int status, int progress) const {
    Json::Value value(Json::objectValue);
    value["UpdateStatus"] = status;
    value["Progress"] = progress;
    return value.toStyledString();
}

// Lays out magic in bytes 0–3, command in 4–7, length in 8–9 (4 + body, so the status counts), 1
// in byte 10, status in 12–15 and the body from byte 16, cut to 1008 bytes. An empty body gives
// length 4. There is no report ID, since input reports have none.
void HIDDevice::answer(uint32_t command, const std::string& json, uint32_t status) {
    std::vector<uint8_t> report(kReportSize, 0);
    std::memcpy(report.data(), "FDTH", 4);
    const size_t body = std::min(json.size(), kReportSize - 16);
    const uint32_t length = static_cast<uint32_t>(4 + body);
    for (size_t i = 0; i < 4; ++i) report[4 + i] = static_cast<uint8_t>(command >> (8 * i));
    report[8] = static_cast<uint8_t>(length);
    report[9] = static_cast<uint8_t>(length >> 8);
    report[10] = 1;
    for (size_t i = 0; i < 4; ++i) report[12 + i] = static_cast<uint8_t>(status >> (8 * i));
    std::memcpy(report.data() + 16, json.data(), body);
    queue(std::move(report));
}

void HIDDevice::answerText(const std::string& text) {
    std::vector<uint8_t> report(kReportSize, 0);
    std::memcpy(report.data(), text.data(), std::min(text.size(), kReportSize));
    queue(std::move(report));
}

// Called with mutex_ held.
void HIDDevice::queue(std::vector<uint8_t> report) {
    // Counted from when the asking report was taken, which a paced device may still wait for.
    queue_.push_back({taken_at_ + options_.answer_delay, std::move(report)});
}

}  // namespace kestrine::devsim
