/*
 * Runs the ONVIF camera search as a pooled task: StarSearch hands the singleton to the thread
 * pool, and a worker then calls Init. Init lists the physical adapters' addresses and calls the
 * library's detection function once per address. Each call fills a buffer of fixed slots, and the
 * text of each reported slot goes to the callback stored by set_cb.
 */
#include "Kestrine/devices/XOnvifSearchTask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/devices/PalisadeLibrary.h"
#include "Kestrine/runtime/NetCardInfo.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"

namespace {

constexpr int kSlots = 64;
constexpr size_t kSlotSize = 1024;
// Slot i starts at byte i × 1024 of one 65,536-byte buffer.
constexpr size_t kBufferSize = kSlots * kSlotSize;

}  // namespace

XOnvifSearchTask* XOnvifSearchTask::Get() {
    static XOnvifSearchTask task;
    return &task;
}

void XOnvifSearchTask::set_cb(SearchCallback cb, void* arg) {
    cb_ = cb;
    cbarg_ = arg;
}

void XOnvifSearchTask::StarSearch() { XThreadPool::Get()->Dispatch(this); }

bool XOnvifSearchTask::Init() {
    std::vector<std::string> ips;
    NetCardInfo::GetPhyNetCardIp(ips);
    if (ips.empty()) return true;
    const PalisadeLibrary& palisade = PalisadeLibrary::Get();
    if (palisade.OnvifDectedIPC == nullptr) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "ONVIF search: the ONVIF client library cannot be loaded.");
        return true;
    }
    std::vector<char> buffer(kBufferSize);
    for (const std::string& ip : ips) {
        // Cleared for each adapter, so a slot this call leaves unwritten cannot repeat the
        // previous adapter's answer.
        std::fill(buffer.begin(), buffer.end(), '\0');
        int32_t count = 0;
        palisade.OnvifDectedIPC(ip.c_str(), buffer.data(), &count);
        if (cb_ == nullptr) continue;
        // A count above 64 reports only 64 slots, and a zero or negative count reports none.
        const int found = std::min(count, kSlots);
        for (int i = 0; i < found; ++i) {
            const char* text = buffer.data() + static_cast<size_t>(i) * kSlotSize;
            const size_t length = strnlen(text, kSlotSize);
            if (length < kSlotSize) {
                cb_(text, static_cast<int>(length + 1), cbarg_);
            } else {
                // A slot the library left unterminated is cut to fit, not read past its end.
                const std::string cut(text, kSlotSize - 1);
                cb_(cut.c_str(), static_cast<int>(kSlotSize), cbarg_);
            }
        }
    }
    return true;
}
