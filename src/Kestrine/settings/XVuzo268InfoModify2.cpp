/*
 * Sends one HTTP CGI request to a Vuzo268 camera to set its serial number or model, or to query
 * both, and reports the parsed answer. Each change handler checks its field and passes a target to
 * request. request checks cur_ip, builds the text from the target, the address and the record's
 * login, and copies it with setRequest. ReadCallback feeds bytes to a Vuzo268CgiAnswer, closes on
 * a corrupt answer, and otherwise reports result, serial and model once before closing.
 */
#include "Kestrine/settings/XVuzo268InfoModify2.h"

#include <cstring>
#include <string>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/settings/FieldPatterns.h"
#include "Kestrine/settings/HttpText.h"
#include "Kestrine/settings/Vuzo268Cgi.h"

using kestrine::AnswerStatus;
using kestrine::FieldText;

XVuzo268InfoModify2::XVuzo268InfoModify2()
    : answer_(std::make_unique<kestrine::Vuzo268CgiAnswer>()) {
    registerModifyEvent(static_cast<ModifyHandler>(&XVuzo268InfoModify2::modifySN), MODIFY_SN);
    registerModifyEvent(static_cast<ModifyHandler>(&XVuzo268InfoModify2::modifyModel),
                        MODIFY_MODEL);
    registerModifyEvent(static_cast<ModifyHandler>(&XVuzo268InfoModify2::querySerialNumAndModel),
                        QUERY_SN_MODEL);
}

XVuzo268InfoModify2::~XVuzo268InfoModify2() = default;

void XVuzo268InfoModify2::set_modify_info(ts_NetworkInfo* info, ModifyOption option) {
    // Options above 21 return before dispatchModify, so refusal_, option_ and the buffer keep
    // their earlier values; options without a handler pass on and leave an empty request.
    if (static_cast<int>(option) > kMaxModifyOption) return;
    dispatchModify(info, option);
}

void XVuzo268InfoModify2::WriteCallback() { sendPending(); }

void XVuzo268InfoModify2::modifySN(void* data, int /*size*/) {
    const auto* info = static_cast<const ts_NetworkInfo*>(data);
    const std::string serial = FieldText(info->serial_num);
    if (!kestrine::IsVuzo268Serial(serial)) {
        refuseField("serial_num", serial, "3 to 32 letters and digits");
        return;
    }
    request(*info, kestrine::Vuzo268SetSerialTarget(serial));
}

void XVuzo268InfoModify2::modifyModel(void* data, int /*size*/) {
    const auto* info = static_cast<const ts_NetworkInfo*>(data);
    const std::string model = FieldText(info->model);
    if (!kestrine::IsVuzo268Model(model)) {
        refuseField("model", model, "3 to 32 letters, digits, '_' and '-'");
        return;
    }
    request(*info, kestrine::Vuzo268SetModelTarget(model));
}

void XVuzo268InfoModify2::querySerialNumAndModel(void* data, int /*size*/) {
    // The query carries no field of its own; request checks only cur_ip and the login.
    request(*static_cast<const ts_NetworkInfo*>(data), kestrine::Vuzo268QueryTarget());
}

void XVuzo268InfoModify2::request(const ts_NetworkInfo& info, const std::string& target) {
    const std::string host = FieldText(info.cur_ip);
    // cur_ip becomes the request's Host.
    if (!kestrine::IsIpv4Field(host)) {
        refuseField("cur_ip", host, "an IPv4 address");
        return;
    }
    const std::string text = kestrine::Vuzo268CgiRequest(target, host, FieldText(info.username),
                                                         FieldText(info.password));
    if (text.empty()) {
        // The login would break its header line and start one of its own.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "vuzo268 request refused: the login holds a control character.");
        refuse("username or password holds a control character");
        return;
    }
    // A text over 1024 bytes is refused inside setRequest.
    setRequest(text.data(), static_cast<int>(text.size()));
}

void XVuzo268InfoModify2::ReadCallback(void* data, int len) {
    if (data == nullptr || len <= 0) return;
    const AnswerStatus status = answer_->Feed(data, static_cast<size_t>(len));
    if (status == AnswerStatus::NeedMore) return;
    // A corrupt answer closes without a report and records no reason, so the end callback gets
    // null unless a reason came earlier.
    if (status == AnswerStatus::Corrupt) {
        if (answer_->parse_failed()) {
            XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "xmlParseMemory failed.");
        }
        // The one answer of the request, unreadable: nothing the device sends next answers it.
        Close();
        return;
    }
    ts_ModifyRspMsg rsp{};
    // The result is taken from the answer as it stands; 1 means success.
    rsp.result = answer_->result();
    if (rsp.result == 1) XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "vuzo268 rsp successful.");
    // Copying size-1 bytes into the zeroed rsp keeps both fields terminated; longer values are cut
    // to 32 and 180 characters.
    std::strncpy(rsp.serial_num, answer_->serial_num().c_str(), sizeof(rsp.serial_num) - 1);
    std::strncpy(rsp.model, answer_->model().c_str(), sizeof(rsp.model) - 1);
    // report adds the device address and sets reported_, so Close passes no reason.
    report(rsp);
    // One request, one answer: whatever the device sends after it answers nothing.
    Close();
}
