/*
 * Tests XRV1109InfoModify and RV1109Answer. XRV1109InfoModify turns a ts_NetworkInfo record into
 * an HTTP POST to /cmdparse carrying jsoncpp-styled JSON. RV1109Answer recognises the device's
 * confirmation in a byte stream. Probe wraps the task so a test can read the prepared request and
 * learn of the task's self-deletion through a SettingsOutcome. The first tests only prepare
 * requests: exact bytes, the fields a MAC change uses, validation of unsound fields and oversized
 * requests. The later ones run whole conversations on a two-worker pool against RV1109HttpDevice
 * or a raw TcpPeer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/RV1109Command.h"
#include "Kestrine/settings/XRV1109InfoModify.h"
#include "RV1109HttpDevice.h"
#include "settings/SettingsOutcome.h"
#include "support/TcpPeer.h"

using kestrine::AnswerStatus;
using kestrine::RV1109Answer;
using kestrine::devsim::DeviceFault;
using kestrine::devsim::RV1109HttpDevice;
using kestrine::test::Observed;
using kestrine::test::SettingsOutcome;
using kestrine::test::TcpPeer;

namespace {

using Probe = Observed<XRV1109InfoModify>;

// jsoncpp's styled text: tab indentation, members in key order, a final newline.
const char kSetIpRequest[] =
    "POST /cmdparse HTTP/1.1\r\n"
    "Host: 192.168.1.10\r\n"
    "Content-Length: 420\r\n"
    "\r\n"
    "ReqUserName=admin&ReqUserPwd=secret&CmdData="
    "{\n"
    "\t\"Cmd\" : \"ReqSetWiredNetPara\",\n"
    "\t\"Content\" : \n"
    "\t{\n"
    "\t\t\"WiredNetPara\" : \n"
    "\t\t{\n"
    "\t\t\t\"DeviceSerial\" : \"RV1109A0001\",\n"
    "\t\t\t\"DnsSvrIpFirst\" : \"114.114.114.114\",\n"
    "\t\t\t\"DnsSvrIpSecond\" : \"8.8.8.8\",\n"
    "\t\t\t\"GateWayIp\" : \"192.168.1.1\",\n"
    "\t\t\t\"IpAddr\" : \"192.168.1.20\",\n"
    "\t\t\t\"NetMAC\" : \"00:1A:2B:3C:4D:5E\",\n"
    "\t\t\t\"NetMask\" : \"255.255.255.0\",\n"
    "\t\t\t\"eIPMode\" : 0,\n"
    "\t\t\t\"eIPVer\" : 0\n"
    "\t\t}\n"
    "\t},\n"
    "\t\"wCmdId\" : 40001074\n"
    "}\n";

// The task's credentials go in the form fields and also inside the JSON. Content-Length 140 counts
// everything after the blank line: 44 bytes of form fields plus 96 of JSON.
const char kLoginRequest[] =
    "POST /cmdparse HTTP/1.1\r\n"
    "Host: 192.168.1.10\r\n"
    "Content-Length: 140\r\n"
    "\r\n"
    "ReqUserName=admin&ReqUserPwd=secret&CmdData="
    "{\n"
    "\t\"Cmd\" : \"ReqHttpLogin\",\n"
    "\t\"Content\" : \n"
    "\t{\n"
    "\t\t\"UserName\" : \"admin\",\n"
    "\t\t\"Userpwd\" : \"secret\"\n"
    "\t}\n"
    "}\n";

ts_NetworkInfo SoundInfo() {
    ts_NetworkInfo info{};
    std::strcpy(info.cur_ip, "192.168.1.10");
    std::strcpy(info.ip, "192.168.1.20");
    std::strcpy(info.netmask, "255.255.255.0");
    std::strcpy(info.gateway, "192.168.1.1");
    std::strcpy(info.cur_mac, "00-1A-2B-3C-4D-5E");
    std::strcpy(info.mac, "02-00-00-00-00-01");
    std::strcpy(info.serial_num, "RV1109A0001");
    std::strcpy(info.username, "admin");
    std::strcpy(info.password, "secret");
    return info;
}

class XRV1109InfoModifyTest : public testing::Test {
protected:
    // Two workers serve the tasks of this suite.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    // Port 0 suits tests that only prepare a request and never call Start; results go to the given
    // outcome.
    Probe* Make(SettingsOutcome* into, uint16_t port = 0) {
        auto* task = new Probe(into);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(port);
        task->set_username("admin");
        task->set_passwd("secret");
        task->set_cb(&SettingsOutcome::OnResult, into);
        return task;
    }

    SettingsOutcome outcome;
};

TEST_F(XRV1109InfoModifyTest, RequestsAreTheEnvelopeByteForByte) {
    // The task is never started, so the test owns it and unique_ptr deletes it.
    std::unique_ptr<Probe> task(Make(&outcome));
    ts_NetworkInfo info = SoundInfo();
    task->set_modify_info(&info, MODIFY_IP);
    // The match is byte for byte, including the DNS defaults, the key order and wCmdId.
    EXPECT_EQ(task->request(), kSetIpRequest);
    EXPECT_STREQ(info.cur_mac, "00:1A:2B:3C:4D:5E") << "the host's record is converted in place";

    // The record is reset because the previous call rewrote cur_mac with colons.
    info = SoundInfo();
    task->set_modify_info(&info, SIGN_IN);
    EXPECT_EQ(task->request(), kLoginRequest);
    EXPECT_EQ(task->option(), SIGN_IN);
}

TEST_F(XRV1109InfoModifyTest, MacChangeSendsTheNewMacAtThePresentAddress) {
    std::unique_ptr<Probe> task(Make(&outcome));
    ts_NetworkInfo info = SoundInfo();
    // A MAC change ignores ip and cur_mac, so junk there passes; IpAddr comes from cur_ip and
    // NetMAC from mac.
    std::strcpy(info.ip, "not checked");
    std::strcpy(info.cur_mac, "not checked");
    // A non-empty dns1 replaces only the first default; the second stays 8.8.8.8.
    std::strcpy(info.dns1, "10.0.0.53");
    task->set_modify_info(&info, MODIFY_MAC);
    const std::string request = task->request();
    EXPECT_NE(request.find("\"NetMAC\" : \"02:00:00:00:00:01\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"IpAddr\" : \"192.168.1.10\""), std::string::npos);
    EXPECT_NE(request.find("\"DnsSvrIpFirst\" : \"10.0.0.53\""), std::string::npos);
    EXPECT_NE(request.find("\"DnsSvrIpSecond\" : \"8.8.8.8\""), std::string::npos);
    // The new MAC is converted to the colon form in the caller's record as well.
    EXPECT_STREQ(info.mac, "02:00:00:00:00:01");
}

TEST_F(XRV1109InfoModifyTest, UnsoundFieldsLeaveNothingToSend) {
    // spoil breaks one field of the sound record, and refusal, when set, must be the start of the
    // task's refusal text.
    struct Case {
        ModifyOption option;
        const char* what;
        void (*spoil)(ts_NetworkInfo&);
        const char* refusal;  // its start; null when the request is sent
    };
    // A serial must be 10 to 32 letters and digits inclusive. The 33-byte fill leaves the field
    // with no zero, and it must still be refused. MACs must use upper-case letters with dashes,
    // and addresses must be dotted IPv4. CR LF is refused in any field. For SIGN_IN, cur_ip is
    // checked only for line safety, so "camera" passes.
    const Case cases[] = {
        {MODIFY_IP, "serial of 10",
         [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "A123456789"); }, nullptr},
        {MODIFY_IP, "serial of 32", [](ts_NetworkInfo& i) { std::memset(i.serial_num, 'Z', 32); },
         nullptr},
        {MODIFY_IP, "serial of 9",
         [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "A12345678"); },
         "serial_num \"A12345678\" is not 10 to 32 letters and digits"},
        {MODIFY_IP, "serial of 33, no zero",
         [](ts_NetworkInfo& i) { std::memset(i.serial_num, 'Z', 33); }, "serial_num \""},
        {MODIFY_IP, "serial with a dash",
         [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "RV-1109-0001"); }, "serial_num \""},
        {MODIFY_IP, "lower-case MAC",
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_mac, "00-1a-2b-3c-4d-5e"); },
         "cur_mac \"00-1a-2b-3c-4d-5e\" is not"},
        {MODIFY_IP, "colon MAC",
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_mac, "00:1A:2B:3C:4D:5E"); }, "cur_mac \""},
        {MODIFY_IP, "address .256", [](ts_NetworkInfo& i) { std::strcpy(i.ip, "192.168.1.256"); },
         "ip \"192.168.1.256\" is not an IPv4 address"},
        {MODIFY_IP, "empty gateway", [](ts_NetworkInfo& i) { i.gateway[0] = '\0'; }, "gateway \""},
        {MODIFY_IP, "mask with CR LF",
         [](ts_NetworkInfo& i) { std::strcpy(i.netmask, "255.0.0.0\r\n"); }, "netmask \""},
        {MODIFY_MAC, "lower-case new MAC",
         [](ts_NetworkInfo& i) { std::strcpy(i.mac, "02-00-00-00-00-0a"); }, "mac \""},
        {MODIFY_MAC, "present address .256",
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_ip, "192.168.1.256"); }, "cur_ip \""},
        {SIGN_IN, "Host with a line of its own",
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_ip, "1.2.3.4\r\nX: 1"); }, "cur_ip \""},
        {SIGN_IN, "unchecked address", [](ts_NetworkInfo& i) { std::strcpy(i.cur_ip, "camera"); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Probe> task(Make(&outcome));
        ts_NetworkInfo info = SoundInfo();
        c.spoil(info);
        task->set_modify_info(&info, c.option);
        // A request is prepared exactly when no refusal is expected.
        EXPECT_EQ(task->request().empty(), c.refusal != nullptr);
        if (c.refusal == nullptr) {
            EXPECT_EQ(task->refusal(), "");
        } else {
            // rfind from position 0 returns 0 only when the refusal starts with the expected text.
            EXPECT_EQ(task->refusal().rfind(c.refusal, 0), 0u) << task->refusal();
        }
    }
}

TEST_F(XRV1109InfoModifyTest, RequestThatWouldNotFitTheBufferIsRefused) {
    std::unique_ptr<Probe> task(Make(&outcome));
    ts_NetworkInfo info = SoundInfo();
    // The 600-byte password in the form fields pushes the request past the send buffer, so nothing
    // is prepared.
    task->set_passwd(std::string(600, 'p').c_str());
    task->set_modify_info(&info, MODIFY_IP);
    EXPECT_TRUE(task->request().empty());

    // The login document carries the record's credentials: 2 x 127 bytes, escaped by jsoncpp
    // to six bytes each when they are control characters.
    std::memset(info.username, '\x01', sizeof(info.username) - 1);
    std::memset(info.password, '\x01', sizeof(info.password) - 1);
    // The task's password is back to normal, so only the record's escaped credentials, about 2 ×
    // 127 × 6 = 1524 bytes, overflow the buffer.
    task->set_passwd("secret");
    task->set_modify_info(&info, SIGN_IN);
    EXPECT_TRUE(task->request().empty());
}

// Every answer is fed split at every offset.
TEST(RV1109AnswerTest, RecognisesTheConfirmationWhateverTheSplit) {
    // A success needs Cmd AswSetWiredNetPara and a Content object whose nResult is the number 0;
    // the cases below vary each of these.
    const std::string ok = R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":0}})";
    // 5000 spaces push the document past a single read.
    const std::string padding(5000, ' ');
    // Nesting far past what the reader allows once ended the process from inside the loop.
    const std::string deep(2000, '[');
    // The nesting here is 40 levels inside a confirmation, so the case is rejected even though the
    // outer document says success.
    const std::string deep_member = R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":0,"x":)" +
                                    std::string(40, '[') + std::string(40, ']') + "}}";
    struct Case {
        const char* what;
        std::string bytes;
        AnswerStatus status;
        bool success;
    };
    // A bare or close-delimited document is Done once its JSON object is complete, even after
    // leading text. A truncated or very deep bare one stays NeedMore. Framed garbage or framed
    // deep nesting is Corrupt once all its bytes have come. A 500 status or a login answer is Done
    // but not a success.
    const Case cases[] = {
        {"framed",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok,
         AnswerStatus::Done, true},
        {"bare", ok, AnswerStatus::Done, true},
        {"close-delimited, after text", "HTTP/1.1 200 OK\r\n\r\nresult: " + ok, AnswerStatus::Done,
         true},
        {"longer than a read",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok.size() + padding.size()) +
             "\r\n\r\n" + padding + ok,
         AnswerStatus::Done, true},
        {"failure result", R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":1}})",
         AnswerStatus::Done, false},
        {"login answer", R"({"Cmd":"AswHttpLogin","Content":{"nResult":0}})", AnswerStatus::Done,
         false},
        {"result as text", R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":"0"}})",
         AnswerStatus::Done, false},
        {"content as array", R"({"Cmd":"AswSetWiredNetPara","Content":[0]})", AnswerStatus::Done,
         false},
        {"not an object", R"(["AswSetWiredNetPara"])", AnswerStatus::Done, false},
        {"error status",
         "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok,
         AnswerStatus::Done, false},
        {"framed garbage", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{{{{{",
         AnswerStatus::Corrupt, false},
        {"truncated bare", R"({"Cmd":"AswSetWiredNetPara","Con)", AnswerStatus::NeedMore, false},
        {"framed deep nesting",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(deep.size()) + "\r\n\r\n" + deep,
         AnswerStatus::Corrupt, false},
        {"bare deep nesting", deep, AnswerStatus::NeedMore, false},
        {"deep member of a confirmation",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(deep_member.size()) +
             "\r\n\r\n" + deep_member,
         AnswerStatus::Corrupt, false},
    };
    for (const Case& c : cases) {
        // Inputs over 600 bytes are split every 97 bytes to keep the run short; shorter ones are
        // split at every offset.
        for (size_t split = 0; split <= c.bytes.size(); split += (c.bytes.size() > 600 ? 97 : 1)) {
            SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
            RV1109Answer answer;
            AnswerStatus status = answer.Feed(c.bytes.data(), split);
            if (status == AnswerStatus::NeedMore) {
                status = answer.Feed(c.bytes.data() + split, c.bytes.size() - split);
            } else {
                // A Done or Corrupt before the last byte would be a decision made on partial
                // input.
                ASSERT_EQ(split, c.bytes.size()) << "complete before all bytes came";
            }
            ASSERT_EQ(status, c.status);
            // Success is checked in every case, and Corrupt and NeedMore must report false.
            EXPECT_EQ(answer.SetWiredNetSucceeded(), c.success);
        }
    }
}

// Whole conversations with the simulated device.
TEST_F(XRV1109InfoModifyTest, ConfirmedChangeIsReportedOnce) {
    // The same exchange runs once with a well-behaved device and once with the Split fault.
    for (const DeviceFault fault : {DeviceFault::None, DeviceFault::Split}) {
        SCOPED_TRACE(static_cast<int>(fault));
        RV1109HttpDevice device({"admin", "secret", fault});
        // Port 0 lets the device take a free port, which port() then returns to Make.
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        SettingsOutcome local;
        Probe* task = Make(&local, device.port());
        ts_NetworkInfo info = SoundInfo();
        task->set_modify_info(&info, MODIFY_IP);
        ASSERT_TRUE(task->Start());
        // The test waits for both the report and the device's record of the command before Stop,
        // whose close ends the task.
        ASSERT_TRUE(local.WaitReports(1));
        ASSERT_TRUE(device.WaitForCommands(1, std::chrono::seconds(5)));
        device.Stop();
        EXPECT_TRUE(local.WaitDeleted()) << "ends when the device closes";
        const auto reports = local.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].option, MODIFY_IP);
        EXPECT_EQ(reports[0].type, 0);
        EXPECT_EQ(reports[0].result, 1);
        // The report's ip is the server address the task connected to, not the new address in the
        // record.
        EXPECT_EQ(reports[0].ip, "127.0.0.1");
        const auto commands = device.commands();
        ASSERT_EQ(commands.size(), 1u);
        // The device received exactly the bytes the preparation test expects.
        EXPECT_EQ(commands[0].request.raw, kSetIpRequest);
        EXPECT_EQ(commands[0].cmd, "ReqSetWiredNetPara");
        EXPECT_EQ(commands[0].result, RV1109HttpDevice::kOk);
    }
}

// Each device misbehaves in its own way; the task must end, report nothing and never be
// touched after it deleted itself (ASan watches the last point).
TEST_F(XRV1109InfoModifyTest, FailuresEndTheTaskWithoutCallback) {
    // Each Run owns its device and outcome through unique_ptr, so both outlive a task that may
    // call back until it deletes itself.
    struct Run {
        DeviceFault fault;
        ModifyOption option;
        const char* password;
        std::unique_ptr<RV1109HttpDevice> device;
        std::unique_ptr<SettingsOutcome> outcome;
    };
    std::vector<Run> runs;
    // The device expects "secret", so this run's command records kAuthFailed.
    runs.push_back({DeviceFault::None, MODIFY_IP, "wrong", nullptr, nullptr});
    // A login is answered, but a login answer is no confirmation, so nothing is reported.
    runs.push_back({DeviceFault::None, SIGN_IN, "secret", nullptr, nullptr});
    runs.push_back({DeviceFault::RefuseAuth, MODIFY_IP, "secret", nullptr, nullptr});
    runs.push_back({DeviceFault::WrongStatus, MODIFY_IP, "secret", nullptr, nullptr});
    runs.push_back({DeviceFault::Silence, MODIFY_IP, "secret", nullptr, nullptr});
    runs.push_back({DeviceFault::CloseEarly, MODIFY_IP, "secret", nullptr, nullptr});
    runs.push_back({DeviceFault::Garbage, MODIFY_IP, "secret", nullptr, nullptr});
    // All tasks start before any waiting, so their read time-outs run side by side.
    for (Run& run : runs) {
        run.device = std::make_unique<RV1109HttpDevice>(
            RV1109HttpDevice::Options{"admin", "secret", run.fault});
        ASSERT_TRUE(run.device->Start("127.0.0.1", 0));
        run.outcome = std::make_unique<SettingsOutcome>();
        Probe* task = Make(run.outcome.get(), run.device->port());
        task->set_passwd(run.password);
        ts_NetworkInfo info = SoundInfo();
        task->set_modify_info(&info, run.option);
        ASSERT_TRUE(task->Start());
    }
    for (Run& run : runs) {
        SCOPED_TRACE(static_cast<int>(run.fault));
        EXPECT_TRUE(run.outcome->WaitDeleted()) << "ended at the read time-out or the close";
        EXPECT_TRUE(run.outcome->Reports().empty());
        // Each device recorded exactly one command, so no fault makes the task send its request
        // again.
        EXPECT_EQ(run.device->commands().size(), 1u) << "the request was sent once";
    }
    EXPECT_EQ(runs[0].device->commands()[0].result, RV1109HttpDevice::kAuthFailed);
    EXPECT_EQ(runs[1].device->commands()[0].result, RV1109HttpDevice::kOk)
        << "the login succeeded but is not reported";
}

// A refused request is not left for the device's silence to end: the task ends at once, without
// connecting, and tells the host why.
TEST_F(XRV1109InfoModifyTest, UnsoundRequestEndsAtOnceWithItsReason) {
    RV1109HttpDevice device({"admin", "secret", DeviceFault::None});
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    Probe* task = Make(&outcome, device.port());
    task->set_end_cb(&SettingsOutcome::OnEnd);
    ts_NetworkInfo info = SoundInfo();
    // The dashes fail the letters-and-digits rule for the serial.
    std::strcpy(info.serial_num, "RV-SEG1-01");
    task->set_modify_info(&info, MODIFY_IP);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(outcome.WaitEnded());
    EXPECT_EQ(outcome.waiter.Read([&] { return outcome.end_reason; }),
              "serial_num \"RV-SEG1-01\" is not 10 to 32 letters and digits");
    // No connection reached the device, because the refusal ended the task before it connected.
    EXPECT_EQ(device.connections(), 0u);
    EXPECT_TRUE(outcome.Reports().empty());
}

// One request, one answer: a second confirmation in the same stream is no second result, and
// the task ends with the first without waiting for the device to close.
TEST_F(XRV1109InfoModifyTest, TheAnswerEndsTheConversation) {
    // A raw peer lets the test decide exactly which bytes come back and keeps its side open.
    TcpPeer peer;
    Probe* task = Make(&outcome, peer.port());
    task->set_end_cb(&SettingsOutcome::OnEnd);
    ts_NetworkInfo info = SoundInfo();
    task->set_modify_info(&info, MODIFY_IP);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(std::strlen(kSetIpRequest)), kSetIpRequest);
    const std::string ok = R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":0}})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok;
    // Three confirmations arrive in one send, and only the first may produce a report.
    ASSERT_TRUE(peer.Send(answer + answer + answer));
    ASSERT_TRUE(outcome.WaitEnded());
    EXPECT_EQ(outcome.Reports().size(), 1u);
    // A confirmed change ends with an empty reason.
    EXPECT_EQ(outcome.end_reason, "");
    // The peer never closes, so the close it waits for must come from the task.
    EXPECT_TRUE(peer.WaitForClose()) << "the task closed its side";
}

}  // namespace
