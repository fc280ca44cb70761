/*
 * Builds RV1109 HTTP requests for the IP, MAC and sign-in options and ends the task on the
 * device's one answer. Each change handler checks record fields in a fixed order and refuses on
 * the first that fails. It then rewrites the MAC separators and passes the JSON document from the
 * RV1109 builders to wrap. wrap has msgHead write the header and form prefix at the start of the
 * send buffer and appends the document after them. ReadCallback feeds bytes to an RV1109Answer
 * until it stops asking for more, reports only a success, and closes.
 */
#include "Kestrine/settings/XRV1109InfoModify.h"

#include <cstring>
#include <string>
#include <vector>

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
    // Walks all 18 bytes including the terminator, so "AA-BB-CC-DD-EE-FF" becomes
    // "AA:BB:CC:DD:EE:FF"; it runs only after the field passed the MAC check.
    for (char& c : mac) {
        if (c == '-') c = ':';
    }
}

// One check of a record field before sending: the field's name and text, its pattern and what
// the pattern asks for.
struct FieldCheck {
    const char* name;
    std::string value;
    // The pattern applied to value; false makes refuseField name this field.
    bool (*valid)(const std::string&);
    const char* expected;
};

// Pairs the field with the IPv4 pattern and the phrase that follows "is not" in the refusal.
FieldCheck address(const char* name, const std::string& value) {
    return {name, value, kestrine::IsIpv4Field, "an IPv4 address"};
}

FieldCheck macAddress(const char* name, const std::string& value) {
    return {name, value, kestrine::IsMacField, "six upper-case hexadecimal pairs joined by '-'"};
}

FieldCheck serial(const std::string& value) {
    return {"serial_num", value, kestrine::IsRV1109Serial, "10 to 32 letters and digits"};
}

// The first check that fails, in order; null when all pass.
const FieldCheck* firstFailure(const std::vector<FieldCheck>& checks) {
    // Checks run in vector order, so a record with both a bad ip and a bad gateway is refused
    // naming only ip. The pointer refers into checks and is valid only while that vector lives.
    for (const FieldCheck& check : checks) {
        if (!check.valid(check.value)) return &check;
    }
    return nullptr;
}

}  // namespace

// The static_cast turns each derived member pointer into the base ModifyHandler type;
// dispatchModify calls it only on this object. Options other than these three leave an empty
// request.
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
    // cur_ip is checked because msgHead puts it in the Host line; the device is named by its
    // present MAC, cur_mac, while ip carries the new address.
    const std::vector<FieldCheck> checks = {address("cur_ip", FieldText(info->cur_ip)),
                                            address("ip", FieldText(info->ip)),
                                            address("netmask", FieldText(info->netmask)),
                                            address("gateway", FieldText(info->gateway)),
                                            macAddress("cur_mac", FieldText(info->cur_mac)),
                                            serial(FieldText(info->serial_num))};
    if (const FieldCheck* failed = firstFailure(checks)) {
        paramError();
        refuseField(failed->name, failed->value, failed->expected);
        return;
    }
    // The record is edited in place, after validation, because the MAC check expects '-'.
    colonSeparators(info->cur_mac);
    wrap(info,
         kestrine::RV1109WiredNetDocument(*info, FieldText(info->cur_mac), FieldText(info->ip)));
}

void XRV1109InfoModify::modifyMAC(void* data, int /*size*/) {
    auto* info = static_cast<ts_NetworkInfo*>(data);
    // For a MAC change the device keeps its present address, so cur_ip goes into the document with
    // the new mac; the ip field is not checked.
    const std::vector<FieldCheck> checks = {
        address("cur_ip", FieldText(info->cur_ip)), address("netmask", FieldText(info->netmask)),
        address("gateway", FieldText(info->gateway)), macAddress("mac", FieldText(info->mac)),
        serial(FieldText(info->serial_num))};
    if (const FieldCheck* failed = firstFailure(checks)) {
        paramError();
        refuseField(failed->name, failed->value, failed->expected);
        return;
    }
    colonSeparators(info->mac);
    wrap(info,
         kestrine::RV1109WiredNetDocument(*info, FieldText(info->mac), FieldText(info->cur_ip)));
}

void XRV1109InfoModify::signIn(void* data, int /*size*/) {
    auto* info = static_cast<ts_NetworkInfo*>(data);
    // No field is checked here; msgHead still refuses a cur_ip holding a control character.
    wrap(info, kestrine::RV1109LoginDocument(*info));
}

int XRV1109InfoModify::msgHead(void* data, int json_len, char* out) {
    const auto* info = static_cast<const ts_NetworkInfo*>(data);
    const std::string host = FieldText(info->cur_ip);
    // The login is the one command whose address is not checked, and the Host line carries it.
    if (!kestrine::IsHttpLineSafe(host)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 request refused: the device address holds a control character.");
        refuseField("cur_ip", host, "free of control characters");
        return -1;
    }
    // The credentials come from the task's username() and passwd(), not from the record's username
    // and password fields.
    const std::string head =
        kestrine::RV1109EnvelopeHead(host, username(), passwd(), static_cast<size_t>(json_len));
    // Head and document are checked together: a 300-byte head with an 800-byte document totals
    // 1100, over 1024, and is refused before anything is copied.
    const size_t total = head.size() + static_cast<size_t>(json_len);
    if (total > static_cast<size_t>(kSendBufferSize)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 request of %zu bytes does not fit the %d-byte send buffer; not sent.",
                  total, kSendBufferSize);
        refuse("request of " + std::to_string(total) + " bytes does not fit the " +
               std::to_string(kSendBufferSize) + "-byte send buffer");
        return -1;
    }
    // Only the head is copied here; wrap appends the document at the returned offset.
    std::memcpy(out, head.data(), head.size());
    return static_cast<int>(head.size());
}

void XRV1109InfoModify::wrap(ts_NetworkInfo* info, const std::string& document) {
    // Cleared first, so every refusal below leaves send_len_ at 0.
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    // The document alone is checked before msgHead builds a head for it; msgHead then checks both
    // together.
    if (document.size() > static_cast<size_t>(kSendBufferSize)) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "rv1109 document of %zu bytes does not fit the %d-byte send buffer; not sent.",
                  document.size(), kSendBufferSize);
        refuse("document of " + std::to_string(document.size()) + " bytes does not fit the " +
               std::to_string(kSendBufferSize) + "-byte send buffer");
        return;
    }
    const int json_len = static_cast<int>(document.size());
    const int head_len = msgHead(info, json_len, reinterpret_cast<char*>(send_buf_));
    // msgHead has already recorded the refusal and logged it.
    if (head_len < 0) return;
    std::memcpy(send_buf_ + head_len, document.data(), document.size());
    send_len_ = head_len + json_len;
}

void XRV1109InfoModify::ReadCallback(void* data, int len) {
    if (data == nullptr || len <= 0) return;
    // Feed accumulates the answer across reads; NeedMore waits for the next chunk while the read
    // time-out still runs.
    const AnswerStatus status = answer_->Feed(data, static_cast<size_t>(len));
    if (status == AnswerStatus::NeedMore) return;
    // Success needs a complete answer that SetWiredNetSucceeded accepts; any other final status
    // counts as no success.
    const bool succeeded = status == AnswerStatus::Done && answer_->SetWiredNetSucceeded();
    // Only successes are reported; a refusal still ends the task with the device's code.
    if (status == AnswerStatus::Done && !succeeded && answer_->result() != 0) {
        // endFor keeps this only if no other reason was recorded first.
        endFor("the device refused the request (code " + std::to_string(answer_->result()) + ")");
    }
    answer_->Reset();
    if (succeeded) {
        // rsp starts zeroed, so report's strncpy leaves ip terminated and serial and model stay
        // empty.
        ts_ModifyRspMsg rsp{};
        rsp.type = 0;
        rsp.result = 1;
        report(rsp);
    }
    // One request, one answer: whatever the device sends after it answers nothing.
    Close();
}
