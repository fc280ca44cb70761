#include "Kestrine/settings/XRV1109InfoModify.h"

#include <cstring>
#include <string>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/settings/FieldPatterns.h"
#include "Kestrine/settings/HttpText.h"
#include "Kestrine/settings/RV1109Command.h"

using kestrine::AnswerStatus;
using kestrine::FieldText;

namespace {

void paramError() { XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "rv1109 network param error."); }

// The device takes ':' between the pairs of a MAC address; hosts write '-'.
void colonSeparators(char (&mac)[18]) {
    for (char& c : mac) {
        if (c == '-') c = ':';
    }
}

}  // namespace

XRV1109InfoModify::XRV1109InfoModify() : answer_(std::make_unique<kestrine::RV1109Answer>()) {
    registerModifyEvent(static_cast<ModifyHandler>(&XRV1109InfoModify::modifyIP), MODIFY_IP);
    registerModifyEvent(static_cast<ModifyHandler>(&XRV1109InfoModify::modifyMAC), MODIFY_MAC);
    registerModifyEvent(static_cast<ModifyHandler>(&XRV1109InfoModify::signIn), SIGN_IN);
}

XRV1109InfoModify::~XRV1109InfoModify() = default;

void XRV1109InfoModify::set_modify_info(ts_NetworkInfo* info, ModifyOption option) {
    dispatchModify(info, option);
}

void XRV1109InfoModify::WriteCallback() { sendPending(); }

void XRV1109InfoModify::modifyIP(void* data, int /*size*/) {
    auto* info = static_cast<ts_NetworkInfo*>(data);
    if (!kestrine::IsIpv4Field(FieldText(info->cur_ip)) ||
        !kestrine::IsIpv4Field(FieldText(info->ip)) ||
        !kestrine::IsIpv4Field(FieldText(info->netmask)) ||
        !kestrine::IsIpv4Field(FieldText(info->gateway)) ||
        !kestrine::IsMacField(FieldText(info->cur_mac)) ||
        !kestrine::IsRV1109Serial(FieldText(info->serial_num))) {
        paramError();
        return;
    }
    colonSeparators(info->cur_mac);
    wrap(info,
         kestrine::RV1109WiredNetDocument(*info, FieldText(info->cur_mac), FieldText(info->ip)));
}

void XRV1109InfoModify::modifyMAC(void* data, int /*size*/) {
    auto* info = static_cast<ts_NetworkInfo*>(data);
    if (!kestrine::IsIpv4Field(FieldText(info->cur_ip)) ||
        !kestrine::IsIpv4Field(FieldText(info->netmask)) ||
        !kestrine::IsIpv4Field(FieldText(info->gateway)) ||
        !kestrine::IsMacField(FieldText(info->mac)) ||
        !kestrine::IsRV1109Serial(FieldText(info->serial_num))) {
        paramError();
        return;
    }
    colonSeparators(info->mac);
    wrap(info,
         kestrine::RV1109WiredNetDocument(*info, FieldText(info->mac), FieldText(info->cur_ip)));
}

void XRV1109InfoModify::signIn(void* data, int /*size*/) {
    auto* info = static_cast<ts_NetworkInfo*>(data);
    wrap(info, kestrine::RV1109LoginDocument(*info));
}

int XRV1109InfoModify::msgHead(void* data, int json_len, char* out) {
    const auto* info = static_cast<const ts_NetworkInfo*>(data);
    const std::string host = FieldText(info->cur_ip);
    // The login is the one command whose address is not checked, and the Host line carries it.
    if (!kestrine::IsHttpLineSafe(host)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 request refused: the device address holds a control character.");
        return -1;
    }
    const std::string head =
        kestrine::RV1109EnvelopeHead(host, username(), passwd(), static_cast<size_t>(json_len));
    if (head.size() + static_cast<size_t>(json_len) > static_cast<size_t>(kSendBufferSize)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 request of %zu bytes does not fit the %d-byte send buffer; not sent.",
                  head.size() + static_cast<size_t>(json_len), kSendBufferSize);
        return -1;
    }
    std::memcpy(out, head.data(), head.size());
    return static_cast<int>(head.size());
}

void XRV1109InfoModify::wrap(ts_NetworkInfo* info, const std::string& document) {
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    if (document.size() > static_cast<size_t>(kSendBufferSize)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 document of %zu bytes does not fit the %d-byte send buffer; not sent.",
                  document.size(), kSendBufferSize);
        return;
    }
    const int json_len = static_cast<int>(document.size());
    const int head_len = msgHead(info, json_len, reinterpret_cast<char*>(send_buf_));
    if (head_len < 0) return;
    std::memcpy(send_buf_ + head_len, document.data(), document.size());
    send_len_ = head_len + json_len;
}

void XRV1109InfoModify::ReadCallback(void* data, int len) {
    if (data == nullptr || len <= 0) return;
    const AnswerStatus status = answer_->Feed(data, static_cast<size_t>(len));
    if (status == AnswerStatus::NeedMore) return;
    const bool succeeded = status == AnswerStatus::Done && answer_->SetWiredNetSucceeded();
    answer_->Reset();
    if (!succeeded) return;
    ts_ModifyRspMsg rsp{};
    rsp.type = 0;
    rsp.result = 1;
    report(rsp);
}
