#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Kestrine/settings/RV1109Command.h"

namespace kestrine {

// What one answer of the device's upgrade conversation says.
struct RV1109UpgradeAnswer {
    enum class Kind {
        UpdateFile,  // "AswUpdateFile": the device takes an upload
        Upload,      // no "Cmd": the answer to the upload itself
        Status,      // "AswGetUpdateStatus"
        Reboot,      // "AswSetManualRebootSet"
        Other,       // any other command
    };
    Kind kind = Kind::Other;
    int result = 0;         // "Content" → "nResult"; 0 when absent
    int update_status = 0;  // status answers: "UpdateStatus" (2: the firmware is written)
    int progress = 0;       // status answers: "Progress", the device's percentage
    int http_status = 0;    // the response's status; 0 for a bare document
};

// Reads an answer document. False when it is not an answer: not an object, a "Content" that is
// not an object, or a member of another type than the integer it should be.
bool ReadRV1109UpgradeAnswer(const Json::Value& document, RV1109UpgradeAnswer* answer);

// Takes the answers of one connection off the bytes as they arrive. HTTP responses are framed
// by their Content-Length across reads, and several in one read are taken one by one. Bytes
// that are not part of an HTTP response (a device without headers, noise) are read as the device
// writes a bare answer: from their first '{', each read by itself. What is kept between reads is
// bounded by one answer's limit.
class RV1109UpgradeReader {
public:
    // The answers completed by these bytes, in order.
    std::vector<RV1109UpgradeAnswer> Feed(const void* data, size_t count);
    // Bytes kept for an answer not yet complete.
    size_t pending() const { return current_.size() + carry_.size(); }

private:
    // Reads an HTTP response from text[*offset...]; advances *offset past what it used.
    void feedResponse(const std::string& text, size_t* offset,
                      std::vector<RV1109UpgradeAnswer>* answers);
    // Reads text that is not an HTTP response the way a bare answer is read.
    static void readLoose(const std::string& text, std::vector<RV1109UpgradeAnswer>* answers);
    // Ends the response in progress; what was fed beyond its end is returned for reading again.
    std::string finishResponse(size_t end);

    RV1109Answer answer_;
    std::string current_;  // the bytes of the response in progress
    std::string carry_;    // the start of "HTTP/" at the end of the last read
};

}  // namespace kestrine
