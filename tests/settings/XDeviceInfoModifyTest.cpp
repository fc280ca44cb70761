/*
 * Tests the XDeviceInfoModify base through FakeModify, which registers per-option handlers that
 * prepare a request with setRequest and reports an "ok" answer. Each started task runs on a
 * one-worker XThreadPool against a local TcpPeer and deletes itself when the conversation ends.
 * The destructor and the result and end callbacks record into an Outcome, whose Waiter lets the
 * test thread wait on them. The tests cover dispatch, refused requests, the read time-out,
 * connection errors, the protocol version's effect on the first write, failed connections and
 * starting without workers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/XDeviceInfoModify.h"
#include "support/TcpPeer.h"
#include "support/Waiter.h"

using kestrine::test::TcpPeer;
using kestrine::test::Waiter;

namespace {

// What the tasks of a test tell the test thread.
struct Outcome {
    // The fields below are written on the pool's worker through waiter.Update, and the test thread
    // waits on them with WaitFor.
    Waiter waiter;
    bool deleted = false;
    std::vector<int> options;
    std::vector<std::string> ips;
    std::vector<int> send_states;  // at each write callback
    std::vector<int> ended;        // options of the tasks that ended
    std::vector<std::string> reasons;  // and why, "-" for no reason
};

// set_end_cb gets no pointer of its own, so user is the one passed to set_cb, which Make sets to
// the same Outcome.
void onEnd(int option, const char* reason, void* user) {
    auto* outcome = static_cast<Outcome*>(user);
    outcome->waiter.Update([&] {
        outcome->ended.push_back(option);
        outcome->reasons.push_back(reason != nullptr ? reason : "-");
    });
}

void onResult(int option, const char* rsp, void* user) {
    auto* outcome = static_cast<Outcome*>(user);
    // The ip field is copied into a std::string while the record is still valid.
    const auto* msg = reinterpret_cast<const ts_ModifyRspMsg*>(rsp);
    outcome->waiter.Update([&] {
        outcome->options.push_back(option);
        outcome->ips.push_back(msg->ip);
    });
}

// A task with two handlers: MODIFY_IP writes the new address as its request, MODIFY_SN a
// request larger than the send buffer. An answer "ok" is reported.
class FakeModify : public XDeviceInfoModify {
public:
    explicit FakeModify(Outcome* outcome) : outcome_(outcome) {
        registerModifyEvent(static_cast<ModifyHandler>(&FakeModify::onIp), MODIFY_IP);
        // Same option as the line above; the test relies on the first registration staying in
        // place.
        registerModifyEvent(static_cast<ModifyHandler>(&FakeModify::onOther), MODIFY_IP);
        registerModifyEvent(static_cast<ModifyHandler>(&FakeModify::onHuge), MODIFY_SN);
        // A one-second read time-out keeps the nothing-to-send test short.
        read_timeout_sec_ = 1;
    }
    ~FakeModify() override {
        outcome_->waiter.Update([this] { outcome_->deleted = true; });
    }
    void set_modify_info(ts_NetworkInfo* info, ModifyOption option) override {
        dispatchModify(info, option);
    }
    // The state is recorded before sendPending, so the first entry shows the state at the first
    // write; the protocol test reads that entry.
    void WriteCallback() override {
        const int state = send_state_;
        outcome_->waiter.Update([&] { outcome_->send_states.push_back(state); });
        sendPending();
    }
    void ReadCallback(void* data, int count) override {
        // Only an answer of exactly "ok" within one read is reported. The zeroed record gets only
        // result set here; the send test shows its ip arriving as the server address.
        if (std::string(static_cast<const char*>(data), static_cast<size_t>(count)) == "ok") {
            ts_ModifyRspMsg rsp{};
            rsp.result = 1;
            report(rsp);
        }
    }

    int send_len() const { return send_len_; }
    std::string request() const {
        return std::string(reinterpret_cast<const char*>(send_buf_), send_len_);
    }

private:
    void onIp(void* info, int size) {
        // The dispatcher passes the size of the whole record along with its pointer.
        EXPECT_EQ(size, static_cast<int>(sizeof(ts_NetworkInfo)));
        const char* ip = static_cast<ts_NetworkInfo*>(info)->ip;
        setRequest(ip, static_cast<int>(std::strlen(ip)));
    }
    void onOther(void*, int) {
        ADD_FAILURE() << "a second registration must not replace the first";
    }
    void onHuge(void*, int) {
        // One byte more than the buffer holds, so setRequest fails and send_len_ stays 0.
        const std::string huge(kSendBufferSize + 1, 'x');
        EXPECT_FALSE(setRequest(huge.data(), static_cast<int>(huge.size())));
    }
    Outcome* outcome_;
};

class XDeviceInfoModifyTest : public testing::Test {
protected:
    // A single worker serves every task of this suite.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(1); }

    // Tasks are allocated with new because a started task deletes itself; tasks that are never
    // started are deleted by the test.
    FakeModify* Make() {
        auto* task = new FakeModify(&outcome);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(peer.port());
        task->set_cb(onResult, &outcome);
        task->set_end_cb(onEnd);
        return task;
    }
    // Tasks made here report their end after deletion: wait for both, so that nothing reaches
    // the outcome after the test.
    bool WaitDeleted() {
        // Waiting for deletion alone is not enough: the end callback comes after the destructor
        // and would otherwise reach the outcome after the test.
        return outcome.waiter.WaitFor([this] { return outcome.deleted && !outcome.ended.empty(); });
    }

    ts_NetworkInfo info{};
    Outcome outcome;
    TcpPeer peer;
};

TEST_F(XDeviceInfoModifyTest, DispatchPreparesTheRequestOfTheFirstHandler) {
    FakeModify* task = Make();
    std::strcpy(info.ip, "10.0.0.5");
    // A null record is ignored, and the option keeps -1, its value before any preparation.
    task->set_modify_info(nullptr, MODIFY_IP);
    EXPECT_EQ(task->option(), -1) << "a null record changes nothing";

    task->set_modify_info(&info, MODIFY_IP);
    EXPECT_EQ(task->option(), MODIFY_IP);
    EXPECT_EQ(task->request(), "10.0.0.5");

    // The MODIFY_SN handler's request is refused, yet the option is still taken.
    task->set_modify_info(&info, MODIFY_SN);
    EXPECT_EQ(task->option(), MODIFY_SN);
    EXPECT_EQ(task->send_len(), 0) << "a request larger than the buffer is refused";

    task->set_modify_info(&info, DEVICE_REBOOT);
    EXPECT_EQ(task->option(), DEVICE_REBOOT) << "no handler: the option is kept, nothing to send";
    EXPECT_EQ(task->send_len(), 0);
    delete task;
}

TEST_F(XDeviceInfoModifyTest, SendsReportsAndDeletesItselfWhenTheDeviceCloses) {
    FakeModify* task = Make();
    std::strcpy(info.ip, "10.0.0.5");
    task->set_modify_info(&info, MODIFY_IP);
    task->set_protocol_ver(2);
    ASSERT_TRUE(task->Start());
    // Start connects from the worker, so the peer accepts only after Start returns.
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(8), "10.0.0.5");
    ASSERT_TRUE(peer.Send("ok"));
    // Waiting for the report before closing keeps the close from racing the answer.
    ASSERT_TRUE(outcome.waiter.WaitFor([this] { return !outcome.options.empty(); }));
    peer.CloseConnection();
    EXPECT_TRUE(WaitDeleted());
    EXPECT_EQ(outcome.options, std::vector<int>{MODIFY_IP});
    EXPECT_EQ(outcome.ips, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(outcome.waiter.WaitFor([this] { return !outcome.ended.empty(); }));
    EXPECT_EQ(outcome.ended, std::vector<int>{MODIFY_IP}) << "the end is reported once";
    // "-" is what onEnd records for a null reason.
    EXPECT_EQ(outcome.reasons, std::vector<std::string>{"-"})
        << "a conversation that ran its course";
}

TEST_F(XDeviceInfoModifyTest, RefusedRequestEndsAtOnceWithItsReasonWithoutConnecting) {
    FakeModify* task = Make();
    task->set_modify_info(&info, MODIFY_SN);
    // The refusal names both sizes: the 1025-byte request and the 1024-byte buffer.
    const std::string refusal = task->refusal();
    EXPECT_EQ(refusal, "request of 1025 bytes does not fit the 1024-byte send buffer");
    ASSERT_TRUE(task->Start());
    EXPECT_TRUE(WaitDeleted());
    EXPECT_EQ(outcome.reasons, std::vector<std::string>{refusal});
    EXPECT_EQ(outcome.ended, std::vector<int>{MODIFY_SN});
    EXPECT_TRUE(outcome.send_states.empty()) << "nothing was written";
    // With a 200 ms limit, no connection arrives, because the refused task ended before
    // connecting.
    EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(200))) << "no connection was made";

    // A later preparation that succeeds forgets the refusal.
    FakeModify* again = Make();
    again->set_modify_info(&info, MODIFY_SN);
    // The failing MODIFY_SN preparation comes first, and the successful MODIFY_IP after it must
    // clear its refusal.
    std::strcpy(info.ip, "10.0.0.5");
    again->set_modify_info(&info, MODIFY_IP);
    EXPECT_EQ(again->refusal(), "");
    delete again;
}

TEST_F(XDeviceInfoModifyTest, NothingToSendEndsAtTheReadTimeOutWithoutCallback) {
    FakeModify* task = Make();
    task->set_modify_info(&info, DEVICE_REBOOT);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(peer.Accept());
    // Nothing is sent, so the task waits out its one-second read time-out and then closes the
    // connection.
    EXPECT_TRUE(peer.WaitForClose()) << "closed at the read time-out, nothing sent";
    EXPECT_TRUE(WaitDeleted());
    EXPECT_TRUE(outcome.options.empty());
    EXPECT_TRUE(outcome.waiter.WaitFor([this] { return !outcome.ended.empty(); }))
        << "the host learns of the end even without a result";
}

// There is no set_modify_info call, so the reported option is -1.
TEST_F(XDeviceInfoModifyTest, CallbackWithoutOptionGetsMinusOne) {
    FakeModify* task = Make();
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Send("ok"));
    ASSERT_TRUE(outcome.waiter.WaitFor([this] { return !outcome.options.empty(); }));
    EXPECT_EQ(outcome.options, std::vector<int>{-1});
    // The reset, unlike an orderly close, goes down the error path, which must delete the task as
    // well.
    peer.ResetConnection();
    EXPECT_TRUE(WaitDeleted()) << "an error ends the task too";
}

TEST_F(XDeviceInfoModifyTest, ProtocolVersionDecidesWhetherToAuthenticateFirst) {
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        // Each version gets a fresh Outcome and no set_cb, so only the destructor and the write
        // callback record into it.
        Outcome local;
        auto* task = new FakeModify(&local);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(peer.port());
        task->set_protocol_ver(version);
        std::strcpy(info.ip, "10.0.0.5");
        task->set_modify_info(&info, MODIFY_IP);
        ASSERT_TRUE(task->Start());
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(local.waiter.WaitFor([&] { return !local.send_states.empty(); }));
        // The worker may call back again meanwhile: read under the lock.
        EXPECT_EQ(local.waiter.Read([&] { return local.send_states[0]; }), version < 3 ? 1 : 0);
        peer.CloseConnection();
        ASSERT_TRUE(local.waiter.WaitFor([&] { return local.deleted; }));
    }
}

TEST_F(XDeviceInfoModifyTest, TaskThatCannotConnectEndsItself) {
    // First port 0 with a valid address, then the peer's port with an address that does not parse.
    // Start succeeds both times, but the connection fails and the task deletes itself.
    for (const uint16_t port : {uint16_t{0}, peer.port()}) {
        Outcome local;
        auto* task = new FakeModify(&local);
        task->set_server_ip(port == 0 ? "127.0.0.1" : "not an address");
        task->set_server_port(port);
        ASSERT_TRUE(task->Start());
        EXPECT_TRUE(local.waiter.WaitFor([&] { return local.deleted; }));
    }
}

}  // namespace

// A task started while the pool has no worker is deleted at once instead of leaking.
TEST(XDeviceInfoModifyWithoutPool, StartWithoutWorkersDeletesTheTask) {
    Outcome outcome;
    auto* task = new FakeModify(&outcome);
    // Start returns false and has already deleted the task by then, so deleted is checked without
    // waiting.
    EXPECT_FALSE(task->Start());
    EXPECT_TRUE(outcome.deleted);
}
