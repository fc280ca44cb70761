// The HID answers on arbitrary bytes: a progress answer reads as -1 or a percentage, an answer
// is accepted only on its command and a zero status, and the JSON start lies inside the report.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrine/upgrade/HIDReports.h"

namespace {

using kestrine::HIDReports;

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reads are of 256 bytes (progress) and 1025 bytes (other answers).
    if (size > 1025) return 0;
    const std::vector<uint8_t> report(data, data + size);
    const int progress = HIDReports::Progress(report.data(), report.size());
    Require(progress >= -1);
    const size_t start = HIDReports::JsonStart(report.data(), report.size());
    Require(start == 0 || (start < size && report[start] == '{'));
    for (uint32_t command : {HIDReports::kUpgradeAnswer, HIDReports::kRebootAnswer}) {
        if (HIDReports::IsSuccess(report.data(), report.size(), command)) {
            Require(size >= 16 && HIDReports::Command(report.data(), report.size()) == command);
            Require(report[12] == 0 && report[13] == 0 && report[14] == 0 && report[15] == 0);
        }
    }
    return 0;
}
