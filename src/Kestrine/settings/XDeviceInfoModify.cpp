/*
 * Supplies the shared life of a TCP settings task. A derived class registers one handler per
 * option, and dispatchModify runs the chosen handler to fill the send buffer or record a refusal.
 * Start hands the task to the thread pool, Init connects with a read time-out, and the first write
 * sends the pending request once through sendPending. The time-out, error and disconnect callbacks
 * and fail all end in Close, which deletes the task and only then calls the end callback. endFor
 * keeps only the first reason, and reported_ stops the callbacks from adding one after a result
 * reached the host.
 */
#include "Kestrine/settings/XDeviceInfoModify.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThreadPool.h"

XDeviceInfoModify::~XDeviceInfoModify() = default;

void XDeviceInfoModify::registerModifyEvent(ModifyHandler handler, ModifyOption option) {
    // std::map::emplace does nothing when the option is already present, so a later registration
    // of the same option is ignored.
    modify_events_.emplace(option, handler);
}

void XDeviceInfoModify::dispatchModify(ts_NetworkInfo* info, ModifyOption option) {
    if (info == nullptr) return;
    // The buffer, option and old refusal are reset before the lookup, so an option with no handler
    // is still recorded but leaves an empty request and no refusal.
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    option_ = option;
    refusal_.clear();
    const auto found = modify_events_.find(option);
    if (found == modify_events_.end()) return;
    (this->*(found->second))(info, static_cast<int>(sizeof(ts_NetworkInfo)));
}

bool XDeviceInfoModify::setRequest(const void* data, int len) {
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    // A negative length is rejected without a refusal; a length of zero copies nothing and
    // succeeds.
    if (data == nullptr || len < 0) return false;
    // The limit is inclusive: a request of exactly 1024 bytes fits, one of 1025 is refused.
    if (len > kSendBufferSize) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "request of %d bytes does not fit the %d-byte send buffer; not sent.", len,
                  kSendBufferSize);
        refuse("request of " + std::to_string(len) + " bytes does not fit the " +
               std::to_string(kSendBufferSize) + "-byte send buffer");
        return false;
    }
    std::memcpy(send_buf_, data, static_cast<size_t>(len));
    send_len_ = len;
    return true;
}

bool XDeviceInfoModify::Init() {
    if (!InitBufferEvent()) {
        XLog::log(XLOG_DEBUG, __FILE__, __LINE__, "Init bufferevent failed.");
        return false;
    }
    // A refusal replaces any earlier end reason.
    if (!refusal_.empty()) {
        // Nothing valid to send: say so now rather than wait out the device's silence.
        end_reason_ = refusal_;
        Close();
        return false;
    }
    // Only a read time-out is passed, in whole seconds; when it fires TimeoutCallback ends the
    // task.
    const Timeval read_timeout{read_timeout_sec_, 0};
    set_timeouts(&read_timeout, nullptr);
    // A zero port or empty address skips Connect and falls through to Close, so a false return
    // from Init means the task is already deleted.
    if (server_port_ != 0 && !server_ip_.empty() && Connect()) return true;
    // Without a connection no event would ever end the task, and nobody else may.
    XLog::log(XLOG_ERROR, __FILE__, __LINE__, "settings task cannot connect to %s:%u.",
              server_ip_.c_str(), static_cast<unsigned>(server_port_));
    Close();
    return false;
}

// The first write lands in the derived WriteCallback, which for the TCP tasks here is sendPending.
void XDeviceInfoModify::ConnectedCallback() { ActivateWrite(); }

// A task that reported nothing tells the host why it ended, so that a refused connection, a
// silent device and a device that hung up are not all "no answer".
void XDeviceInfoModify::TimeoutCallback() {
    if (!reported_) endFor("no answer within " + std::to_string(read_timeout_sec_) + " s");
    Close();
}

void XDeviceInfoModify::ErrorCallback() {
    if (!reported_) {
        const std::string cause =
            socket_error_ != 0 ? std::strerror(socket_error_) : "socket error";
        endFor(is_connected() ? "connection lost: " + cause : "cannot connect: " + cause);
    }
    Close();
}

void XDeviceInfoModify::DisconnectCallback() {
    if (!reported_) endFor("the device closed the connection without an answer");
    Close();
}

void XDeviceInfoModify::endFor(const std::string& reason) {
    // Only the first reason counts, so a device code recorded in ReadCallback survives the Close
    // that follows; fail and Init assign end_reason_ directly and override it.
    if (end_reason_.empty()) end_reason_ = reason;
}

bool XDeviceInfoModify::Start() {
    // Before version 3 the request is pending at once (state 1); from version 3 on the state is 0,
    // which sendPending ignores.
    send_state_ = protocol_ver_ < 3 ? 1 : 0;
    if (XThreadPool::Get()->thread_count() < 1) {
        // No worker will ever run or end the task: it would leak, silently.
        XLog::log(XLOG_ERROR, __FILE__, __LINE__, "settings task for %s not started: no worker.",
                  server_ip_.c_str());
        // After a false return the caller must not touch the task: it is already deleted.
        delete this;
        return false;
    }
    // A failed wake-up leaves the task queued; the worker's next wake-up starts it.
    return XThreadPool::Get()->Dispatch(this);
}

void XDeviceInfoModify::Close() {
    XComTask::Close();
    // Callback, option, user pointer and reason are copied to locals because delete this destroys
    // the members. The end callback therefore runs after the task is gone, and gets null when no
    // reason was recorded.
    const ModifyEndCallback end_cb = end_cb_;
    const int option = option_;
    void* user = user_data_;
    const std::string reason = end_reason_;
    delete this;
    if (end_cb != nullptr) end_cb(option, reason.empty() ? nullptr : reason.c_str(), user);
}

void XDeviceInfoModify::refuse(const std::string& reason) {
    std::memset(send_buf_, 0, sizeof(send_buf_));
    send_len_ = 0;
    refusal_ = reason;
}

void XDeviceInfoModify::refuseField(const char* field, const std::string& value,
                                    const char* expected) {
    refuse(std::string(field) + " \"" + value + "\" is not " + expected);
}

void XDeviceInfoModify::fail(const std::string& reason) {
    XLog::log(XLOG_ERROR, __FILE__, __LINE__, "settings task for %s ended: %s.", server_ip_.c_str(),
              reason.c_str());
    end_reason_ = reason;
    Close();
}

void XDeviceInfoModify::sendPending() {
    // The state drops to idle before writing, so repeated write events send the request only once;
    // sendAgain re-arms it.
    if (send_state_ != 1) return;
    send_state_ = -1;
    XComTask::WriteCallback(send_buf_, send_len_);
}

void XDeviceInfoModify::sendAgain() {
    send_state_ = 1;
    ActivateWrite();
}

void XDeviceInfoModify::report(ts_ModifyRspMsg& rsp) {
    reported_ = true;
    // strncpy copies at most 25 bytes and leaves the last byte as the caller set it; the callers
    // here zero-initialise rsp, which keeps ip terminated.
    std::strncpy(rsp.ip, server_ip_.c_str(), sizeof(rsp.ip) - 1);
    // reported_ is set even when no callback is registered, so the end reason stays empty.
    if (cb_ != nullptr) cb_(option_, reinterpret_cast<const char*>(&rsp), user_data_);
}
