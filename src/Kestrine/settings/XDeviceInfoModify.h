#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Kestrine/KestrineApi.h"
#include "Kestrine/runtime/XComTask.h"

// The device's present identity and the wanted settings, as the host fills them in. Text fields
// are zero-terminated.
struct ts_NetworkInfo {
    int32_t ip_mode;       // addressing mode to write
    int32_t variant_flag;  // protocol variant (Zynq: no save after an IP change; Vuzo268: port)
    char cur_ip[16];       // present address; also the Host of HTTP requests
    char ip[16];
    char netmask[16];
    char gateway[16];
    char dns1[16];
    char dns2[16];
    uint32_t reserved[2];  // not used
    char cur_mac[18];      // present MAC, upper-case pairs joined by '-'
    char mac[18];
    char serial_num[33];
    char model[181];
    char username[128];
    char password[128];
    char product_id[33];  // decimal text
    char telnet_cmd[128];
};

// The operation of a settings task. Values not listed are reserved.
enum ModifyOption {
    MODIFY_IP = 0,
    MODIFY_MAC = 1,
    MODIFY_SN = 2,
    MODIFY_MODEL = 3,
    MODIFY_NAME = 4,
    QUERY_SN_MODEL = 7,
    SIGN_IN = 8,
    DEVICE_REBOOT = 9,
    NORMAL_MODE = 12,
    AGING_MODE = 13,
    TEST_MODE = 14,
    GET_DEVICE_INFO = 15,
    GET_DEVICE_STATE = 16,
    GET_DEVICE_LOG = 17,
    MODIFY_PRODUCT_ID = 18,
    TELNET_SELECT_MODEL = 20,
};

// The highest option number.
constexpr int kMaxModifyOption = 21;

// Parameters of an operation that is not a network setting (aging mode).
struct ts_CustomSendMsg {
    int32_t cmd;                // the host's own tag; not read by the library
    int32_t len;                // bytes at data; not read by the library (at least 4 are read)
    const unsigned char* data;  // the parameter bytes
};

// The result handed to the host's callback; valid only during the callback.
struct ts_ModifyRspMsg {
    int32_t type;    // 0: plain status; 2: device data in data
    int32_t result;  // 1: success; 0 or the device's own status otherwise
    char serial_num[33];
    char model[181];
    char ip[26];                // the device that answered
    const unsigned char* data;  // device data of a type 2 answer
};

// The host's callback: the task's option (-1 before one was set), the ts_ModifyRspMsg as
// characters, and the host's pointer.
typedef void (*ModifyRspCallback)(int option, const char* rsp, void* user);

// Called once when a started task has ended (after its last result, if any), on its worker
// thread, with the task's option, why it ended and the host's pointer. `reason` is null when the
// conversation ran its course with a result; otherwise it says why the task gave up without one:
// a request refused before anything was sent (naming the field, as in refusal()), "cannot
// connect: <cause>", "no answer within N s", "the device closed the connection without an
// answer", "the device refused the request (code N)", "not authorised: ..." or a device that
// kept sending what answers nothing. The task is gone when the callback returns.
typedef void (*ModifyEndCallback)(int option, const char* reason, void* user);

// The base of the tasks that change a setting of one network device (or ask it something) over
// one TCP connection. After Start the task owns itself: it reports through the callback on its
// worker thread and deletes itself when the connection ends (end of stream, error, or no data
// for the read time-out).
class KESTRINE_API XDeviceInfoModify : public XComTask {
public:
    typedef void (XDeviceInfoModify::*ModifyHandler)(void* info, int size);

    XDeviceInfoModify() = default;
    ~XDeviceInfoModify() override;

    void set_protocol_ver(int version) { protocol_ver_ = version; }
    int protocol_ver() const { return protocol_ver_; }
    void set_cb(ModifyRspCallback cb, void* user) {
        cb_ = cb;
        user_data_ = user;
    }
    int option() const { return option_; }
    // Optional: learn when the task has ended, whether or not the device answered.
    void set_end_cb(ModifyEndCallback cb) { end_cb_ = cb; }

    // Prepares the request of an option in the send buffer.
    virtual void set_modify_info(ts_NetworkInfo* info, ModifyOption option) = 0;
    // Why the last preparation refused its request ("" when it did not), naming the record's
    // field first ("serial_num ..."). A task started with a refusal connects to nothing and ends
    // at once with this reason.
    const std::string& refusal() const { return refusal_; }

    bool Init() override;
    void ConnectedCallback() override;
    void TimeoutCallback() override;
    void ErrorCallback() override;
    void DisconnectCallback() override;

    // Arms the send state and hands the task to the pool. From here on the task owns itself;
    // when the pool has no worker, it is deleted at once and false is returned.
    bool Start();
    // Ends the connection and deletes the task.
    void Close();

    static constexpr int kSendBufferSize = 1024;

protected:
    // Enters the handler of an option; the first registration of an option wins.
    void registerModifyEvent(ModifyHandler handler, ModifyOption option);
    // The standard dispatch: clears the send buffer, records the option and runs its handler.
    void dispatchModify(ts_NetworkInfo* info, ModifyOption option);
    // Copies a request into the send buffer; a request that does not fit is refused with a log
    // record and leaves the buffer empty.
    bool setRequest(const void* data, int len);
    // The standard write: sends the pending request once.
    void sendPending();
    // Queues the send buffer for sending now (a later step of a conversation).
    void sendAgain();
    // Hands a result to the host's callback, with the task's address and option.
    void report(ts_ModifyRspMsg& rsp);
    // Records that the request is refused before sending: the send buffer is emptied.
    void refuse(const std::string& reason);
    // The same for a field of the record that fails its check: "<field> \"<value>\" is not
    // <expected>".
    void refuseField(const char* field, const std::string& value, const char* expected);
    // Ends the conversation now, telling the host why through the end callback.
    void fail(const std::string& reason);
    // The reason the end callback will carry, unless one was given already.
    void endFor(const std::string& reason);

    int protocol_ver_ = 0;
    unsigned char send_buf_[kSendBufferSize] = {};
    int send_len_ = 0;
    int send_state_ = -1;  // -1 idle, 0 authenticate first, 1 request pending
    ModifyRspCallback cb_ = nullptr;
    void* user_data_ = nullptr;
    int option_ = -1;
    std::map<ModifyOption, ModifyHandler> modify_events_;
    ModifyEndCallback end_cb_ = nullptr;
    std::string refusal_;
    std::string end_reason_;
    // Whether a result went to the host's callback.
    bool reported_ = false;
    // Seconds without data before the task ends.
    int read_timeout_sec_ = 2;
};
