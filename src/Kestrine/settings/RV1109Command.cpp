/*
 * Builds the JSON command documents and the form-encoded POST envelope for RV1109 devices, and
 * reads their answers. RV1109Answer wraps an HttpAnswer and passes each piece through to it. Once
 * a framed body is whole, or an open-ended body parses as JSON, parseDocument extracts Cmd and
 * Content.nResult. SetWiredNetSucceeded then checks those values together with the HTTP status.
 */
#include "Kestrine/settings/RV1109Command.h"

#include <json/value.h>

#include <cstring>

#include "Kestrine/runtime/DeviceJson.h"

namespace kestrine {

namespace {

// Returns null for an absent key, so a missing member can be told apart from one whose value is
// null.
const Json::Value* member(const Json::Value& object, const char* key) {
    return object.find(key, key + std::strlen(key));
}

// Sent in place of an empty DNS field: the device wants two servers.
constexpr char kDefaultDns1[] = "114.114.114.114";
constexpr char kDefaultDns2[] = "8.8.8.8";

}  // namespace

std::string RV1109WiredNetDocument(const ts_NetworkInfo& info, const std::string& mac,
                                   const std::string& ip) {
    // Read through FieldText, so a fixed field filled without a terminating zero is read no
    // further than its size.
    const std::string dns1 = FieldText(info.dns1);
    const std::string dns2 = FieldText(info.dns2);
    Json::Value para(Json::objectValue);
    para["DeviceSerial"] = FieldText(info.serial_num);
    para["eIPMode"] = info.ip_mode;
    para["eIPVer"] = 0;
    para["NetMAC"] = mac;
    para["IpAddr"] = ip;
    para["NetMask"] = FieldText(info.netmask);
    para["GateWayIp"] = FieldText(info.gateway);
    // An empty DNS field is replaced by the fixed default above.
    para["DnsSvrIpFirst"] = dns1.empty() ? kDefaultDns1 : dns1;
    para["DnsSvrIpSecond"] = dns2.empty() ? kDefaultDns2 : dns2;
    Json::Value document(Json::objectValue);
    document["Cmd"] = "ReqSetWiredNetPara";
    document["wCmdId"] = 40001074;
    document["Content"]["WiredNetPara"] = para;
    return document.toStyledString();
}

std::string RV1109LoginDocument(const ts_NetworkInfo& info) {
    Json::Value document(Json::objectValue);
    document["Cmd"] = "ReqHttpLogin";
    document["Content"]["UserName"] = FieldText(info.username);
    document["Content"]["Userpwd"] = FieldText(info.password);
    return document.toStyledString();
}

std::string RV1109EnvelopeHead(const std::string& host, const std::string& user,
                               const std::string& passwd, size_t json_len) {
    // Content-Length covers the form prefix plus the document that follows it: user "a" and passwd
    // "b" give a 35-byte prefix, so a 100-byte document yields 135.
    const std::string form = "ReqUserName=" + user + "&ReqUserPwd=" + passwd + "&CmdData=";
    return "POST /cmdparse HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(form.size() + json_len) + "\r\n\r\n" + form;
}

void RV1109Answer::Reset() {
    http_.Reset();
    document_ = Json::Value();
    cmd_.clear();
    has_result_ = false;
    result_ = 0;
}

AnswerStatus RV1109Answer::Feed(const void* data, size_t count) {
    const AnswerStatus status = http_.Feed(data, count);
    if (status == AnswerStatus::Corrupt) return status;
    if (status == AnswerStatus::Done) {
        return parseDocument(http_.Document()) ? AnswerStatus::Done : AnswerStatus::Corrupt;
    }
    // No parse is tried until the header is done, nor while a framed body is still arriving.
    if (!http_.document_started() || http_.framed()) return AnswerStatus::NeedMore;
    // An open-ended body is complete once its document parses.
    return parseDocument(http_.Document()) ? AnswerStatus::Done : AnswerStatus::NeedMore;
}

bool RV1109Answer::parseDocument(const std::string& text) {
    // Anything before the first '{' is skipped; when there is no brace, the whole text is tried.
    const size_t brace = text.find('{');
    const size_t start = brace == std::string::npos ? 0 : brace;
    Json::Value root;
    if (!ParseDeviceJson(text.data() + start, text.data() + text.size(), &root)) return false;
    // Fields are cleared only after a successful parse, so a failed attempt on a partial body
    // leaves earlier values in place.
    cmd_.clear();
    has_result_ = false;
    result_ = 0;
    document_ = root;
    // jsoncpp throws on look-ups in values of the wrong kind; every kind is checked first.
    if (!root.isObject()) return true;
    const Json::Value* cmd = member(root, "Cmd");
    if (cmd != nullptr && cmd->isString()) cmd_ = cmd->asString();
    const Json::Value* content = member(root, "Content");
    if (content == nullptr || !content->isObject()) return true;
    const Json::Value* result = member(*content, "nResult");
    // An nResult that is not an integer, such as the string "0", leaves has_result_ false.
    if (result != nullptr && result->isInt()) {
        has_result_ = true;
        result_ = result->asInt();
    }
    return true;
}

bool RV1109Answer::SetWiredNetSucceeded() const {
    // A device that refuses the request in its status line has not taken the settings, whatever
    // its body says.
    const int status = http_.status();
    // Status 0 means a bare document without a header and is accepted; 204 passes, 301 does not.
    const bool status_ok = status == 0 || (status >= 200 && status < 300);
    return status_ok && cmd_ == "AswSetWiredNetPara" && has_result_ && result_ == 0;
}

}  // namespace kestrine
