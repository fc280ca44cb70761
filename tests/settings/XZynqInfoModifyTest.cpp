/*
 * Tests the binary settings task for Zynq-based devices. It covers the request bytes each option
 * produces, the save request that follows some changes, the challenge exchange that protocol 3
 * runs first, failure statuses, and every way a conversation ends. Converse starts a simulated
 * device on the loopback interface and starts one self-deleting ObservedZynq against it. It then
 * waits for the expected reports or for the task's own end, stops the device, and waits until both
 * deletion and the end callback have been seen. The device's record of requests, stored settings,
 * saves and accepted authentications is compared with the reports collected in the Outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/XZynqInfoModify.h"
#include "ZynqSettingsDevice.h"
#include "support/TcpPeer.h"
#include "support/Waiter.h"

using kestrine::devsim::DeviceFault;
using kestrine::devsim::ZynqSettingsDevice;
using kestrine::test::TcpPeer;
using kestrine::test::Waiter;
using Bytes = std::vector<uint8_t>;

namespace {

// One result callback as the test sees it; data keeps the response's bytes up to the first zero.
struct Report {
    int option;
    int type;
    int result;
    std::string data;  // up to the first zero; "<null>" for no data
    // Defaults to the loopback address, so expected reports can leave it out.
    std::string ip = "127.0.0.1";

    // ip is left out of the comparison and checked separately where it matters.
    bool operator==(const Report& other) const {
        return option == other.option && type == other.type && result == other.result &&
               data == other.data;
    }
};

// Lets gtest print Reports when a comparison of them fails.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{option " << r.option << ", type " << r.type << ", result " << r.result
               << ", data \"" << r.data << "\"}";
}

// Written by the callbacks and the destructor on the pool's worker, and read by the test thread
// through waiter.
struct Outcome {
    Waiter waiter;
    bool deleted = false;
    std::vector<Report> reports;
    bool ended = false;
    std::string end_reason;
};

// A null reason is stored as an empty string, which the tests treat as an end without error.
void onEnd(int /*option*/, const char* reason, void* user) {
    auto* outcome = static_cast<Outcome*>(user);
    outcome->waiter.Update([&] {
        outcome->ended = true;
        outcome->end_reason = reason != nullptr ? reason : "";
    });
}

// A null data pointer is recorded as "<null>", so that it differs from data that is empty.
void onResult(int option, const char* rsp, void* user) {
    auto* outcome = static_cast<Outcome*>(user);
    const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
    Report report{option, msg->type, msg->result,
                  msg->data != nullptr ? std::string(reinterpret_cast<const char*>(msg->data))
                                       : std::string("<null>"),
                  msg->ip};
    outcome->waiter.Update([&] { outcome->reports.push_back(report); });
}

// The task under test, telling when it is gone; a shorter read time-out keeps the cases that
// end by it quick.
class ObservedZynq : public XZynqInfoModify {
public:
    // Set before Start, so every read uses the shortened time-out.
    ObservedZynq(Outcome* outcome, int read_timeout_sec) : outcome_(outcome) {
        read_timeout_sec_ = read_timeout_sec;
        set_cb(onResult, outcome);
        set_end_cb(onEnd);
    }
    ~ObservedZynq() override {
        outcome_->waiter.Update([this] { outcome_->deleted = true; });
    }
    int send_len() const { return send_len_; }
    // Reads the prepared request straight from the send buffer, so no connection is needed.
    Bytes request() const { return Bytes(send_buf_, send_buf_ + send_len_); }

private:
    Outcome* outcome_;
};

// A record valid for every option: addresses with four parts each, an upper-case MAC, a
// 9-character serial and a numeric product id. Tests spoil one field from here.
ts_NetworkInfo validInfo() {
    ts_NetworkInfo info{};
    std::strcpy(info.cur_ip, "192.168.1.20");
    std::strcpy(info.ip, "192.168.1.10");
    std::strcpy(info.netmask, "255.255.255.0");
    std::strcpy(info.gateway, "192.168.1.1");
    std::strcpy(info.dns1, "8.8.8.8");
    std::strcpy(info.dns2, "114.114.114.114");
    info.ip_mode = 1;
    std::strcpy(info.mac, "00-1A-2B-3C-4D-5E");
    std::strcpy(info.serial_num, "AB1234567");
    std::strcpy(info.model, "M1");
    std::strcpy(info.product_id, "258");
    return info;
}

// The request that follows a change the device is to save.
const Bytes kSave = {0x95, 0x59, 0x02, 0x01};
const Bytes kNetwork = {0x95, 0x28, 0x12, 0x01, 0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00,
                        0xC0, 0xA8, 0x01, 0x01, 0x08, 0x08, 0x08, 0x08, 0x72, 0x72, 0x72, 0x72};

class XZynqInfoModifyTest : public testing::Test {
protected:
    // A single worker runs the tasks, and each test runs one conversation at a time.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(1); }

    // Starts a device, runs one task against it until it has reported `reports` times, then
    // stops the device (the task sees the end of the stream) and waits for the task to go.
    struct Run {
        std::vector<Report> reports;
        std::vector<Bytes> requests;
        ZynqSettingsDevice::Settings settings;
        int authentications = 0;
        bool deleted = false;
        std::string end_reason;
    };
    template <typename Prepare>
    Run Converse(const ZynqSettingsDevice::Options& options, int protocol, size_t reports,
                 Prepare prepare, int read_timeout_sec = 8) {
        Run run;
        Outcome outcome;
        ZynqSettingsDevice device(options);
        EXPECT_TRUE(device.Start("127.0.0.1", 0));
        // Allocated with new because the task deletes itself; outcome lives on this stack frame,
        // which Converse leaves only after seeing both deletion and the end.
        auto* task = new ObservedZynq(&outcome, read_timeout_sec);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(device.port());
        // With protocol 2 the request goes out first, while with 3 a challenge exchange precedes
        // it, as the tests below show.
        task->set_protocol_ver(protocol);
        // prepare runs before Start, so it chooses the option and record the task sends.
        prepare(*task);
        EXPECT_TRUE(task->Start());
        if (reports > 0) {
            EXPECT_TRUE(outcome.waiter.WaitFor([&] { return outcome.reports.size() >= reports; }));
        } else {
            // Ends by itself: time-out or the device closing.
            EXPECT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted; },
                                               std::chrono::seconds(read_timeout_sec + 10)));
        }
        device.Stop();
        // The end is told after the deletion; the outcome must outlive both.
        EXPECT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted && outcome.ended; }));
        // Reports are copied under the waiter; the other fields are read once deletion and the end
        // have both been seen.
        run.reports = outcome.waiter.Read([&] { return outcome.reports; });
        run.end_reason = outcome.end_reason;
        run.requests = device.requests();
        run.settings = device.settings();
        run.authentications = device.authentications();
        run.deleted = outcome.deleted;
        return run;
    }
};

TEST_F(XZynqInfoModifyTest, ChangesAreSavedAndQueriesAnswered) {
    const ts_NetworkInfo base = validInfo();
    const uint8_t aging[4] = {9, 8, 7, 6};
    // other_operation takes this message; its four bytes are appended to the aging request.
    const ts_CustomSendMsg aging_msg{0, 4, aging};
    struct Case {
        const char* what;
        ModifyOption option;
        bool other;  // other_operation instead of set_modify_info
        int variant_flag;
        Bytes request;
        bool saved;
        Report report;
    };
    // Saved cases expect kSave as a second request and one save on the device; every other case
    // sends one request. A saved change reports type 2 with empty data, while the variant IP
    // change reports type 0 with no data. Product id "258" goes out as 0, 0, 1, 2, because 258 = 1
    // × 256 + 2. Model "M1" is padded with zeros to ten bytes, and the serial goes with its
    // terminating zero.
    const Case cases[] = {
        {"ip, saved", MODIFY_IP, false, 0, kNetwork, true, {MODIFY_IP, 2, 1, ""}},
        {"ip with variant: no save",
         MODIFY_IP,
         false,
         1,
         kNetwork,
         false,
         {MODIFY_IP, 0, 1, "<null>"}},
        {"mac",
         MODIFY_MAC,
         false,
         0,
         {0x95, 0x28, 0x11, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
         true,
         {MODIFY_MAC, 2, 1, ""}},
        {"serial",
         MODIFY_SN,
         false,
         0,
         {0x95, 0x28, 0x10, 'A', 'B', '1', '2', '3', '4', '5', '6', '7', 0},
         true,
         {MODIFY_SN, 2, 1, ""}},
        {"model",
         MODIFY_MODEL,
         false,
         0,
         {0x95, 0x28, 0x14, 'M', '1', 0, 0, 0, 0, 0, 0, 0, 0},
         true,
         {MODIFY_MODEL, 2, 1, ""}},
        {"product id",
         MODIFY_PRODUCT_ID,
         false,
         0,
         {0x95, 0x28, 0x23, 0, 0, 1, 2},
         true,
         {MODIFY_PRODUCT_ID, 2, 1, ""}},
        {"reboot",
         DEVICE_REBOOT,
         false,
         0,
         {0x95, 0x59, 0x01, 0x01},
         false,
         {DEVICE_REBOOT, 2, 1, ""}},
        {"info",
         GET_DEVICE_INFO,
         false,
         0,
         {0x95, 0x28, 0x01},
         false,
         {GET_DEVICE_INFO, 2, 1, "KB-100 v1.2"}},
        {"state",
         GET_DEVICE_STATE,
         true,
         0,
         {0x95, 0x28, 0x02},
         false,
         {GET_DEVICE_STATE, 2, 1, "ok"}},
        {"log",
         GET_DEVICE_LOG,
         true,
         0,
         {0x95, 0x28, 0x04},
         false,
         {GET_DEVICE_LOG, 2, 1, "booted"}},
        {"aging",
         AGING_MODE,
         true,
         0,
         {0x95, 0x59, 0x80, 0x01, 9, 8, 7, 6},
         false,
         {AGING_MODE, 2, 1, ""}},
        {"test mode", TEST_MODE, true, 0, {0x95, 0x59, 0x80, 0x02}, false, {TEST_MODE, 2, 1, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts_NetworkInfo info = base;
        info.variant_flag = c.variant_flag;
        // Protocol 2, default device options, one report expected.
        const Run run = Converse({}, 2, 1, [&](XZynqInfoModify& task) {
            if (c.other) {
                task.other_operation(&aging_msg, c.option);
            } else {
                task.set_modify_info(&info, c.option);
            }
        });
        // The expected requests in order: the option's own, then the save if the case asks for
        // one.
        std::vector<Bytes> want = {c.request};
        if (c.saved) want.push_back(kSave);
        EXPECT_EQ(run.requests, want);
        EXPECT_EQ(run.reports, std::vector<Report>{c.report});
        // Checked apart because Report's operator== ignores ip.
        for (const Report& report : run.reports) EXPECT_EQ(report.ip, "127.0.0.1");
        EXPECT_EQ(run.settings.saves, c.saved ? 1 : 0);
    }
}

// With protocol 3 the task first asks for the challenge, then answers it, and only then sends the
// query, for both challenge sizes.
TEST_F(XZynqInfoModifyTest, NewerDevicesAreAnsweredTheirChallengeFirst) {
    for (const size_t challenge : {size_t{8}, size_t{16}}) {
        SCOPED_TRACE(challenge);
        ZynqSettingsDevice::Options options;
        options.challenge_size = challenge;
        options.require_auth = true;
        ts_NetworkInfo info = validInfo();
        const Run run = Converse(options, 3, 1, [&](XZynqInfoModify& task) {
            task.set_modify_info(&info, GET_DEVICE_INFO);
        });
        ASSERT_EQ(run.requests.size(), 3u);
        EXPECT_EQ(run.requests[0], (Bytes{0x95, 0x27, 0x01}));
        // 35 bytes for both the 8- and the 16-byte challenge.
        EXPECT_EQ(run.requests[1].size(), 35u);
        EXPECT_EQ(run.requests[2], (Bytes{0x95, 0x28, 0x01}));
        // The device accepted exactly one authentication before answering.
        EXPECT_EQ(run.authentications, 1);
        EXPECT_EQ(run.reports, (std::vector<Report>{{GET_DEVICE_INFO, 2, 1, "KB-100 v1.2"}}));
    }
}

TEST_F(XZynqInfoModifyTest, RefusedAuthenticationLeavesTheRequestUnsent) {
    struct Case {
        const char* what;
        DeviceFault fault;
        std::string key;
    };
    // Either the device refuses, or the task answers with a 16-character key of its own; both stop
    // after the challenge exchange.
    for (const Case& c : {Case{"device refuses", DeviceFault::RefuseAuth, ""},
                          Case{"another key", DeviceFault::None, "0123456789abcdef"}}) {
        SCOPED_TRACE(c.what);
        ZynqSettingsDevice::Options options;
        options.fault = c.fault;
        ts_NetworkInfo info = validInfo();
        // No reports expected and a 1 s read time-out, so Converse waits for the task to end by
        // itself.
        const Run run = Converse(
            options, 3, 0,
            [&](XZynqInfoModify& task) {
                if (!c.key.empty()) {
                    // A 16-character key is accepted, whereas the 9-character one further down is
                    // refused.
                    EXPECT_TRUE(task.set_authen_key(c.key));
                }
                task.set_modify_info(&info, MODIFY_IP);
            },
            1);
        ASSERT_EQ(run.requests.size(), 2u) << "only the challenge exchange";
        EXPECT_EQ(run.requests[0], (Bytes{0x95, 0x27, 0x01}));
        EXPECT_TRUE(run.reports.empty());
        EXPECT_TRUE(run.deleted);
    }
}

TEST_F(XZynqInfoModifyTest, FailureStatusesReachTheCaller) {
    struct Case {
        uint8_t status;
        ModifyOption option;
        Report report;
    };
    // The device answers with a chosen status byte. Status 3 on a change is reported as type 0,
    // result 3, and status 2 as type 2, result 0. Status 0 on a query is reported as type 0,
    // result 0, and none of them carries data.
    for (const Case& c : {Case{3, MODIFY_IP, {MODIFY_IP, 0, 3, "<null>"}},
                          Case{2, MODIFY_IP, {MODIFY_IP, 2, 0, "<null>"}},
                          Case{0, GET_DEVICE_INFO, {GET_DEVICE_INFO, 0, 0, "<null>"}}}) {
        SCOPED_TRACE(c.status);
        ZynqSettingsDevice::Options options;
        options.fault = DeviceFault::WrongStatus;
        options.wrong_status = c.status;
        ts_NetworkInfo info = validInfo();
        const Run run = Converse(
            options, 2, 1, [&](XZynqInfoModify& task) { task.set_modify_info(&info, c.option); });
        EXPECT_EQ(run.reports, std::vector<Report>{c.report});
        // With protocol 2 the single request is the change itself, so no kSave follows it.
        EXPECT_EQ(run.requests.size(), 1u) << "a refused change is not saved";
    }
}

// Every way a conversation can end, each proving (under ASan) that the task is not touched
// after it deleted itself.
TEST_F(XZynqInfoModifyTest, EndsCleanlyWhateverTheDeviceDoes) {
    struct Case {
        const char* what;
        DeviceFault fault;
        size_t reports;
        const char* end_reason;  // contained in it; "" for none
    };
    // The read time-out here is 1 s, which the reasons for silence and garbage name.
    for (const Case& c :
         {Case{"silence", DeviceFault::Silence, 0, "no answer within 1 s"},
          Case{"close early", DeviceFault::CloseEarly, 0,
               "the device closed the connection without an answer"},
          Case{"garbage", DeviceFault::Garbage, 0, "no answer within 1 s"},
          Case{"split answers", DeviceFault::Split, 1, ""},
          // Given up after a bounded amount of noise, not at the read time-out, which the
          // stream would keep off for ever.
          Case{"flood of answers to nothing", DeviceFault::Flood, 0, "answer no request"}}) {
        SCOPED_TRACE(c.what);
        ZynqSettingsDevice::Options options;
        options.fault = c.fault;
        ts_NetworkInfo info = validInfo();
        const Run run = Converse(
            options, 3, c.reports,
            [&](XZynqInfoModify& task) { task.set_modify_info(&info, MODIFY_IP); }, 1);
        EXPECT_TRUE(run.deleted);
        EXPECT_EQ(run.reports.size(), c.reports);
        // Split answers still lead to the change and its save.
        if (c.fault == DeviceFault::Split) {
            EXPECT_EQ(run.reports[0], (Report{MODIFY_IP, 2, 1, ""})) << "saved despite the splits";
            EXPECT_EQ(run.settings.saves, 1);
        }
        // An empty expected reason means the end callback gave none or a null one.
        if (*c.end_reason == '\0') {
            EXPECT_EQ(run.end_reason, "");
        } else {
            EXPECT_NE(run.end_reason.find(c.end_reason), std::string::npos) << run.end_reason;
        }
    }
}

// A request accepts only its own answer: the answer of another request, of no request, or an
// authentication step nobody started is never a result (the task ends at the read time-out).
TEST_F(XZynqInfoModifyTest, OnlyTheAnswerOfTheRequestSentIsAResult) {
    struct Case {
        const char* what;
        Bytes answer;
        size_t reports;
    };
    // Only the last answer repeats all three leading bytes of the GET_DEVICE_STATE request.
    // Another query's answer, an unknown command, a save confirmation and unrequested challenge or
    // verdict messages are not results.
    const Case cases[] = {
        {"another query's answer", {0x95, 0x28, 0x01, 0x01, 0, 0, 0, 0, 'i', 0}, 0},
        {"an unknown command", {0x95, 0x77, 0x02, 0x01, 0, 0, 0, 0, 'x', 0}, 0},
        {"a save confirmation", {0x95, 0x59, 0x02, 0x01, 0, 0, 0, 0}, 0},
        {"a challenge nobody asked for", {0x95, 0x27, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"a verdict nobody asked for", {0x95, 0x27, 0x04, 0x01}, 0},
        {"the answer", {0x95, 0x28, 0x02, 0x01, 0, 0, 0, 0, 'o', 'k', 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer;
        Outcome outcome;
        // A 1 s read time-out keeps the cases without a result short.
        auto* task = new ObservedZynq(&outcome, 1);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(peer.port());
        task->set_protocol_ver(2);
        // GET_DEVICE_STATE needs no parameters, so a null message still yields a request.
        task->other_operation(nullptr, GET_DEVICE_STATE);
        ASSERT_TRUE(task->Start());
        ASSERT_TRUE(peer.Accept());
        // The request must be exactly these three bytes before the peer answers.
        EXPECT_EQ(peer.Receive(3), std::string("\x95\x28\x02", 3));
        ASSERT_TRUE(peer.Send(std::string(c.answer.begin(), c.answer.end())));
        // Deletion and the end are awaited in every case, whether or not a result came.
        ASSERT_TRUE(outcome.waiter.WaitFor([&] { return outcome.deleted && outcome.ended; }));
        const auto reports = outcome.waiter.Read([&] { return outcome.reports; });
        ASSERT_EQ(reports.size(), c.reports);
        if (c.reports > 0) {
            EXPECT_EQ(reports[0], (Report{GET_DEVICE_STATE, 2, 1, "ok"}));
        }
    }
}

TEST_F(XZynqInfoModifyTest, SilentDeviceEndsTheTaskAtEightSecondsWithoutCallback) {
    ZynqSettingsDevice::Options options;
    options.fault = DeviceFault::Silence;
    ts_NetworkInfo info = validInfo();
    const Run run = Converse(
        options, 2, 0, [&](XZynqInfoModify& task) { task.set_modify_info(&info, MODIFY_IP); },
        XZynqInfoModify::kReadTimeoutSec);
    EXPECT_TRUE(run.deleted);
    EXPECT_TRUE(run.reports.empty());
    // Only the address change went out; with no answer, no save follows.
    EXPECT_EQ(run.requests, std::vector<Bytes>{kNetwork});
}

TEST_F(XZynqInfoModifyTest, InvalidRecordsPrepareNothing) {
    struct Case {
        const char* what;
        ModifyOption option;
        void (*spoil)(ts_NetworkInfo&);
        int option_after;     // -1: not even the option is taken
        const char* refusal;  // its start, naming the field
    };
    // option_after -1 means an invalid address field makes the task drop the option as well. An
    // invalid MAC or serial keeps the option but prepares nothing. A serial of 8 is too short, and
    // 33 characters filling the field leave no terminating zero.
    const Case cases[] = {
        {"empty second DNS for an address change", MODIFY_IP,
         [](ts_NetworkInfo& i) { i.dns2[0] = 0; }, -1, "dns2 \"\" is not an IPv4 address"},
        {"address out of range", MODIFY_IP,
         [](ts_NetworkInfo& i) { std::strcpy(i.gateway, "192.168.1.256"); }, -1,
         "gateway \"192.168.1.256\""},
        {"lower-case MAC", MODIFY_MAC,
         [](ts_NetworkInfo& i) { std::strcpy(i.mac, "00-1a-2b-3c-4d-5e"); }, MODIFY_MAC,
         "mac \"00-1a-2b-3c-4d-5e\""},
        {"serial of 8", MODIFY_SN, [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "AB123456"); },
         MODIFY_SN, "serial_num \"AB123456\" is not 9 to 32 letters and digits"},
        {"serial of 33, filling the field", MODIFY_SN,
         [](ts_NetworkInfo& i) { std::memset(i.serial_num, 'A', sizeof(i.serial_num)); }, MODIFY_SN,
         "serial_num"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        ObservedZynq task(&outcome, 8);
        ts_NetworkInfo info = validInfo();
        c.spoil(info);
        task.set_modify_info(&info, c.option);
        EXPECT_EQ(task.option(), c.option_after);
        EXPECT_EQ(task.send_len(), 0);
        // Prefix test: rfind from position 0 returns 0 only when refusal begins with c.refusal.
        EXPECT_EQ(task.refusal().rfind(c.refusal, 0), 0u) << task.refusal();
    }

    // Options that send no address are prepared whatever the address fields hold.
    for (const ModifyOption option :
         {MODIFY_MAC, MODIFY_SN, MODIFY_MODEL, MODIFY_NAME, DEVICE_REBOOT, MODIFY_PRODUCT_ID}) {
        SCOPED_TRACE(option);
        Outcome outcome;
        ObservedZynq task(&outcome, 8);
        ts_NetworkInfo info = validInfo();
        // Every address field, the current ip included, is emptied.
        for (char* field : {info.cur_ip, info.ip, info.netmask, info.gateway, info.dns1, info.dns2})
            field[0] = 0;
        task.set_modify_info(&info, option);
        EXPECT_EQ(task.refusal(), "");
        EXPECT_GT(task.send_len(), 0);
    }

    struct Serial {
        size_t length;
        bool sent;
    };
    // The field holds 33 bytes, so 32 characters still leave room for the zero. The request is the
    // serial plus four bytes: three leading ones and the terminating zero.
    for (const Serial s : {Serial{9, true}, Serial{10, true}, Serial{32, true}}) {
        SCOPED_TRACE(s.length);
        Outcome outcome;
        ObservedZynq task(&outcome, 8);
        ts_NetworkInfo info = validInfo();
        // Cleared first, so a zero follows the s.length characters set below.
        std::memset(info.serial_num, 0, sizeof(info.serial_num));
        std::memset(info.serial_num, '7', s.length);
        task.set_modify_info(&info, MODIFY_SN);
        EXPECT_EQ(task.send_len(), static_cast<int>(4 + s.length));
    }

    Outcome outcome;
    ObservedZynq task(&outcome, 8);
    // With no parameters, AGING_MODE takes the option but prepares nothing and sets a refusal.
    task.other_operation(nullptr, AGING_MODE);
    EXPECT_EQ(task.option(), AGING_MODE);
    EXPECT_EQ(task.send_len(), 0) << "aging mode without parameters";
    EXPECT_NE(task.refusal(), "");
    // Nine characters are refused, where the 16-character key earlier is accepted.
    EXPECT_FALSE(task.set_authen_key("too short"));
    ts_NetworkInfo info = validInfo();
    info.variant_flag = 1;
    // The same task, after the refused aging call, still prepares a valid address change.
    task.set_modify_info(&info, MODIFY_IP);
    EXPECT_FALSE(task.is_save()) << "an IP change with the variant flag asks for no save";
    // request() yields the bytes kNetwork expects, the same ones the conversation tests see on the
    // wire.
    EXPECT_EQ(task.request(), kNetwork);
}

}  // namespace
