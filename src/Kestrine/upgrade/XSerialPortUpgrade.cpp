#include "Kestrine/upgrade/XSerialPortUpgrade.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <new>
#include <thread>

#include "Kestrine/platform/RegularFile.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/upgrade/SerialFrameReader.h"
#include "Kestrine/upgrade/SerialMcuFrames.h"
#include "Kestrine/upgrade/XSerialPort.h"

using kestrine::SerialFrameReader;
using kestrine::SerialMcuFrames;

namespace {

constexpr int kConfirmAttempts = 3;
constexpr int kPacketAttempts = 1000;
constexpr int kPacketTimeoutMs = 200;
constexpr size_t kMaxAnswer = 1024;
// A read takes at most this much per answer-window cycle, so that a flooding device cannot
// keep a cycle going.
constexpr size_t kMaxReadPerCycle = 4096;
// Stale answers dropped before a request, at most.
constexpr size_t kMaxStale = 16384;

bool startsWith(const std::vector<uint8_t>& payload, uint8_t first, uint8_t second) {
    return payload.size() >= 2 && payload[0] == first && payload[1] == second;
}

}  // namespace

XSerialPortUpgrade::XSerialPortUpgrade() : serial_port_(new (std::nothrow) XSerialPort) {}

XSerialPortUpgrade::~XSerialPortUpgrade() {
    endUpgrade();
    if (serial_port_) serial_port_->Close();
}

bool XSerialPortUpgrade::Init() {
    return runInsideInit([this] { return upgrade(); });
}

void XSerialPortUpgrade::StopUpgrade() { stop_upgrade_.store(true); }

void XSerialPortUpgrade::pauseFor(int ms) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double, std::milli>(ms * pause_scale()));
    // In slices, so that a stop does not wait out the 2 s after the switch.
    constexpr auto kSlice = std::chrono::milliseconds(10);
    for (auto now = std::chrono::steady_clock::now(); now < deadline && !stop_upgrade_.load();
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
    }
}

bool XSerialPortUpgrade::stopped() {
    if (!stop_upgrade_.load()) return false;
    upgrade_status_.store(UPDATE_STOPPED);
    return true;
}

bool XSerialPortUpgrade::parseUpgradeFirmware() {
    std::ifstream file;
    firmware_file_path_ = firmware_path_;
    // The upgrade reports any of these as UPDATE_DEVICE_ERROR; a poller must never see the
    // file's own status on the way there.
    UpdateState failure = UPDATE_PENDING;
    if (!checkFirmware(file, &failure)) {
        XLOG(XLOG_INFO, "firmware check: %s", UpdateStateName(failure));
        return false;
    }
    packet_count_ =
        static_cast<int32_t>(SerialMcuFrames::PacketCount(static_cast<uint64_t>(firmware_size_)));
    return true;
}

bool XSerialPortUpgrade::upgrade() {
    firmware_size_ = 0;
    sent_size_ = 0;
    port_failed_ = false;
    bool ready = parseUpgradeFirmware();
    if (!ready) {
        XLOG(XLOG_ERROR, "parse upgrade firmware failed.");
    } else if (!setMcuIapMode()) {
        XLOG(XLOG_INFO, "Failed set MCU to IAP mode");
        ready = false;
    } else if (!confirmMcuIsIapMode()) {
        XLOG(XLOG_INFO, "Can not confirm MCU is IAP mode");
        ready = false;
    }
    // A stop cuts the pauses short, and the steps fail for it: the stop is the outcome.
    if (stopped()) return false;
    if (!ready) {
        upgrade_status_.store(UPDATE_DEVICE_ERROR);
        return false;
    }
    if (!sendFirmwareInfo(packet_count_)) {
        XLOG(XLOG_INFO, "sendFirmwareInfo error");
        if (stopped()) return false;
        upgrade_status_.store(UPDATE_FAILED);
        return false;
    }
    return download();
}

bool XSerialPortUpgrade::setMcuIapMode() {
    if (!serial_port_) {
        XLOG(XLOG_INFO, "haven't serialport object.");
        return false;
    }
    const std::string path = server_ip();
    // The controller listens at one of the two speeds; it takes the command at its own.
    for (const int32_t baud_rate : {9600, 115200}) {
        serial_port_->Close();
        if (!serial_port_->Open(path.c_str()) || !serial_port_->SetParams({baud_rate, 1, 4, 1}))
            return false;
        if (serial_port_->WriteAll(SerialMcuFrames::kIapCommand,
                                   sizeof(SerialMcuFrames::kIapCommand)) < 0)
            return false;
        pauseFor(baud_rate == 9600 ? 2000 : 10);
    }
    return true;
}

bool XSerialPortUpgrade::sendData(const std::vector<uint8_t>& payload) {
    if (!serial_port_) {
        XLOG(XLOG_INFO, "haven't serialport object.");
        return false;
    }
    // An answer that missed its window would be taken for the answer to this request.
    uint8_t stale[512];
    for (size_t dropped = 0; dropped < kMaxStale;) {
        const int n = serial_port_->Read(stale, sizeof(stale));
        if (n <= 0) break;
        dropped += static_cast<size_t>(n);
    }
    const std::vector<uint8_t> frame = SerialMcuFrames::Frame(payload.data(), payload.size());
    serial_port_->Write(frame.data(), frame.size());
    return true;
}

bool XSerialPortUpgrade::getData(std::vector<uint8_t>* payload, int timeout_ms) {
    payload->clear();
    if (!serial_port_) return false;
    SerialFrameReader reader;
    uint8_t buf[512];
    const int cycles = timeout_ms / 10 + 1;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (size_t taken = 0; taken < kMaxReadPerCycle;) {
            // Noise is read and dropped: the rest of a bad answer must not reach the next one.
            const size_t room = reader.status() == SerialFrameReader::Status::kNeedMore
                                    ? SerialFrameReader::kCapacity - reader.size()
                                    : sizeof(buf);
            const int n = serial_port_->Read(buf, std::min(sizeof(buf), room));
            if (n < 0) {
                port_failed_ = true;
                return false;
            }
            if (n == 0) break;
            taken += static_cast<size_t>(n);
            switch (reader.Feed(buf, static_cast<size_t>(n))) {
                case SerialFrameReader::Status::kFrame:
                    payload->assign(reader.payload(),
                                    reader.payload() + std::min(reader.payload_size(), kMaxAnswer));
                    return true;
                case SerialFrameReader::Status::kOverflow:
                    return false;
                default:
                    break;
            }
        }
        if (cycle + 1 < cycles) pauseFor(10);
    }
    return false;
}

bool XSerialPortUpgrade::confirmMcuIsIapMode() {
    std::vector<uint8_t> answer;
    for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
        // A stop ends the attempts: nothing more goes to the device.
        if (stop_upgrade_.load()) return false;
        if (!sendData(SerialMcuFrames::ConfirmPayload())) {
            XLOG(XLOG_INFO, "send confirmMcuIsIapMode data failed.");
            continue;
        }
        if (getData(&answer, 100)) {
            if (startsWith(answer, 0x99, 0x02)) return true;
            continue;
        }
        if (port_failed_) return false;
        XLOG(XLOG_INFO, "recv confirmMcuIsIapMode data failed.");
        pauseFor(1000);
    }
    return false;
}

bool XSerialPortUpgrade::sendFirmwareInfo(int32_t packet_count) {
    if (!sendData(SerialMcuFrames::InfoPayload(static_cast<uint32_t>(packet_count)))) {
        XLOG(XLOG_INFO, "send firmware info failed.");
        return false;
    }
    std::vector<uint8_t> answer;
    if (!getData(&answer, 1000)) {
        XLOG(XLOG_INFO, "recv firmware info failed.");
        return false;
    }
    return startsWith(answer, 0x99, 0x03);
}

bool XSerialPortUpgrade::sendPacket(int32_t index, const uint8_t* data, int len, int timeout_ms) {
    const std::vector<uint8_t> payload = SerialMcuFrames::PacketPayload(
        static_cast<uint32_t>(index), data, static_cast<size_t>(std::max(len, 0)));
    std::vector<uint8_t> answer;
    for (int attempt = 0; attempt < kPacketAttempts; ++attempt) {
        // A stop or a vanished device ends the retries rather than 1000 of them.
        if (port_failed_ || (attempt > 0 && stop_upgrade_.load())) return false;
        sendData(payload);
        pauseFor(10);
        if (getData(&answer, timeout_ms)) return startsWith(answer, 0x99, 0xA0);
    }
    return false;
}

bool XSerialPortUpgrade::download() {
    const size_t total = static_cast<size_t>(packet_count_) * SerialMcuFrames::kPacketSize;
    std::vector<uint8_t> image;
    try {
        image.assign(total, 0xFF);
    } catch (const std::bad_alloc&) {
        XLOG(XLOG_INFO, "out of memory, download failed.");
        upgrade_status_.store(UPDATE_INTERNAL_ERROR);
        return false;
    }
    std::ifstream file;
    // Never blocks: a name swapped for a FIFO since the checks is refused, not waited on.
    if (kestrine::platform::OpenRegularFile(firmware_file_path_, file) !=
        kestrine::platform::RegularFileOpen::Opened) {
        upgrade_status_.store(UPDATE_FILE_OPEN_FAILED);
        return false;
    }
    file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(firmware_size_));
    if (file.gcount() != firmware_size_) {
        // The file shrank since it was checked: what would go out is not the firmware.
        upgrade_status_.store(UPDATE_FORMAT_ERROR);
        return false;
    }
    if (stopped()) return false;
    for (int32_t index = 1; index <= packet_count_; ++index) {
        const uint8_t* packet =
            image.data() + static_cast<size_t>(index - 1) * SerialMcuFrames::kPacketSize;
        if (!sendPacket(index, packet, static_cast<int>(SerialMcuFrames::kPacketSize),
                        kPacketTimeoutMs)) {
            if (!port_failed_ && stopped()) return false;
            XLOG(XLOG_DEBUG, "sendPacket error! index: %d", index);
            upgrade_status_.store(UPDATE_FAILED);
            return false;
        }
        if (stopped()) return false;
        sent_size_ = std::min(sent_size_ + static_cast<int32_t>(SerialMcuFrames::kPacketSize),
                              firmware_size_);
        updateProgress();
    }
    upgrade_status_.store(UPDATE_SUCCESS);
    return true;
}
