#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "Kestrine/settings/HttpText.h"
#include "Kestrine/settings/XDeviceInfoModify.h"

namespace kestrine {

// The command documents, as jsoncpp's styled writer prints them. mac and ip are the "NetMAC"
// (already with ':' separators) and "IpAddr" values.
std::string RV1109WiredNetDocument(const ts_NetworkInfo& info, const std::string& mac,
                                   const std::string& ip);
std::string RV1109LoginDocument(const ts_NetworkInfo& info);

// The header and form prefix of a command request whose document is json_len bytes long:
// request line, Host, Content-Length, empty line, then the form fields up to "&CmdData=".
std::string RV1109EnvelopeHead(const std::string& host, const std::string& user,
                               const std::string& passwd, size_t json_len);

// One answer of the command interface, collected across reads: an HTTP response (or a bare
// document) whose JSON starts at the first '{'.
class RV1109Answer {
public:
    // Bounds one answer; larger ones are corrupt.
    static constexpr size_t kLimit = 64 * 1024;

    AnswerStatus Feed(const void* data, size_t count);
    void Reset();

    // After Done: the answer's "Cmd" ("" when absent or not a string).
    const std::string& cmd() const { return cmd_; }
    // After Done: "Content" → "nResult" when it is an integer.
    bool has_result() const { return has_result_; }
    int result() const { return result_; }
    // The HTTP status, 0 for a bare document.
    int status() const { return http_.status(); }
    // Whether the header gave the body's length, so that the answer's end is known in advance.
    bool framed() const { return http_.framed(); }
    // The answer's bytes among those fed: through the end of a framed body, otherwise all of
    // them. What was fed beyond them belongs to the next answer.
    size_t length() const { return http_.length(); }
    // After Done: the whole document (null before).
    const Json::Value& document() const { return document_; }
    // The device confirmed new wired network settings.
    bool SetWiredNetSucceeded() const;

private:
    bool parseDocument(const std::string& document);

    HttpAnswer http_{kLimit};
    Json::Value document_;
    std::string cmd_;
    bool has_result_ = false;
    int result_ = 0;
};

}  // namespace kestrine
