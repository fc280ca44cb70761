/*
 * Checks the CGI-over-HTTP settings task for the Vuzo268 camera at four levels. It checks the
 * exact request text that set_modify_info builds for each option, and the field checks that leave
 * that request empty. It feeds the answer parser split at every offset, and it runs whole
 * conversations against a simulated device on the loopback interface. Tasks come from the
 * fixture's Make, wired to a SettingsOutcome that records each result callback and the task's
 * deletion. Started tasks delete themselves, so only tasks that are never started are held in
 * unique_ptr.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/Vuzo268Cgi.h"
#include "Kestrine/settings/XVuzo268InfoModify2.h"
#include "Vuzo268CgiDevice.h"
#include "settings/SettingsOutcome.h"

using kestrine::AnswerStatus;
using kestrine::Vuzo268CgiAnswer;
using kestrine::devsim::DeviceFault;
using kestrine::devsim::Vuzo268CgiDevice;
using kestrine::test::Observed;
using kestrine::test::SettingsOutcome;

namespace {

using Probe = Observed<XVuzo268InfoModify2>;

// The record every case starts from: cur_ip becomes the Host header, username becomes the SU
// value, and serial_num and model are what a set request carries. All other fields stay zero, so
// the password is empty.
ts_NetworkInfo CameraInfo() {
    ts_NetworkInfo info{};
    std::strcpy(info.cur_ip, "192.168.1.64");
    std::strcpy(info.username, "admin");
    std::strcpy(info.serial_num, "VZ268123456");
    std::strcpy(info.model, "X-100_B");
    return info;
}

class XVuzo268InfoModify2Test : public testing::Test {
protected:
    // Must run before any task is started; the conversation test below starts several tasks before
    // awaiting any of them.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    // Port 0 suits tests that only build requests and never connect. The task is returned as a raw
    // pointer because, once started, it deletes itself; tests that never start it wrap it in
    // unique_ptr.
    Probe* Make(SettingsOutcome* into, uint16_t port = 0) {
        auto* task = new Probe(into);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(port);
        task->set_cb(&SettingsOutcome::OnResult, into);
        return task;
    }

    // Shared by the tests that never start a task; each conversation gets an outcome of its own.
    SettingsOutcome outcome;
};

TEST_F(XVuzo268InfoModify2Test, RequestsAreExactBytes) {
    struct Case {
        ModifyOption option;
        const char* request;
    };
    // Only the option changes between cases. The query carries no field values, while each set
    // request puts exactly one field in its query string and keeps the same header lines.
    const Case cases[] = {
        {QUERY_SN_MODEL,
         "GET /cgi/sys_get?Group=DeviceInfo HTTP/1.1\r\n"
         "Host:192.168.1.64\r\n"
         "Connection: keep-alive\r\n"
         "rem_password=; SU=admin;\r\n"
         "\r\n"},
        {MODIFY_SN,
         "GET /cgi/sys_set?Group=DeviceInfo&SerialNum=VZ268123456 HTTP/1.1\r\n"
         "Host:192.168.1.64\r\n"
         "Connection: keep-alive\r\n"
         "rem_password=; SU=admin;\r\n"
         "\r\n"},
        {MODIFY_MODEL,
         "GET /cgi/sys_set?Group=DeviceInfo&Model=X-100_B HTTP/1.1\r\n"
         "Host:192.168.1.64\r\n"
         "Connection: keep-alive\r\n"
         "rem_password=; SU=admin;\r\n"
         "\r\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Probe> task(Make(&outcome));
        ts_NetworkInfo info = CameraInfo();
        task->set_modify_info(&info, c.option);
        // Compared as whole strings, so any change of spacing, header order or CR LF fails here.
        EXPECT_EQ(task->request(), c.request);
        // option() is what the task will report the result under, so it must match the option the
        // request was built for.
        EXPECT_EQ(task->option(), c.option);
    }
}

TEST_F(XVuzo268InfoModify2Test, UnsoundFieldsAndLineBreakingLoginsLeaveNothingToSend) {
    struct Case {
        ModifyOption option;
        const char* what;
        void (*spoil)(ts_NetworkInfo&);
        bool sent;
    };
    // Each limit is tested from both sides. Serials of 3 and 32 characters are sent, while 2 and
    // an unterminated 33 are not. A space in the request line, a CR, LF or tab in a login field,
    // or an address part above 255 empties the request instead of producing a different one.
    const Case cases[] = {
        {MODIFY_SN, "serial of 3", [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "AB1"); },
         true},
        {MODIFY_SN, "serial of 2", [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "AB"); },
         false},
        {MODIFY_SN, "serial of 32", [](ts_NetworkInfo& i) { std::memset(i.serial_num, 'S', 32); },
         true},
        {MODIFY_SN, "serial of 33, no zero",
         [](ts_NetworkInfo& i) { std::memset(i.serial_num, 'S', 33); }, false},
        {MODIFY_SN, "serial with a space in the request line",
         [](ts_NetworkInfo& i) { std::strcpy(i.serial_num, "AB1 HTTP/1.0"); }, false},
        {MODIFY_MODEL, "model with a space",
         [](ts_NetworkInfo& i) { std::strcpy(i.model, "X 100"); }, false},
        {QUERY_SN_MODEL, "address .256",
         [](ts_NetworkInfo& i) { std::strcpy(i.cur_ip, "192.168.1.256"); }, false},
        {QUERY_SN_MODEL, "password with CR LF",
         [](ts_NetworkInfo& i) { std::strcpy(i.password, "x\r\nX-Admin: 1"); }, false},
        {QUERY_SN_MODEL, "user with LF", [](ts_NetworkInfo& i) { std::strcpy(i.username, "a\nb"); },
         false},
        {QUERY_SN_MODEL, "user with a tab",
         [](ts_NetworkInfo& i) { std::strcpy(i.username, "a\tb"); }, false},
        {QUERY_SN_MODEL, "password of 127 characters",
         [](ts_NetworkInfo& i) { std::memset(i.password, 'p', 127); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Probe> task(Make(&outcome));
        ts_NetworkInfo info = CameraInfo();
        // Spoiled after CameraInfo, so each case differs from a valid record in one field only.
        c.spoil(info);
        task->set_modify_info(&info, c.option);
        // An empty request is the only sign of refusal checked here; none of these tasks is
        // started.
        EXPECT_EQ(task->request().empty(), !c.sent);
    }
    std::unique_ptr<Probe> task(Make(&outcome));
    ts_NetworkInfo info = CameraInfo();
    // option() staying at -1 shows that the whole call was ignored, not only its request.
    task->set_modify_info(&info, static_cast<ModifyOption>(22));
    EXPECT_EQ(task->option(), -1) << "options above 21 are ignored";
}

// Every answer is fed split at every offset.
TEST(Vuzo268CgiAnswerTest, WalksTheAnswerWhateverTheSplit) {
    // Bodies come from the simulated device's helpers; long_model is longer than the model the
    // parser keeps.
    const std::string info = Vuzo268CgiDevice::InfoPage("VZ268123456", "X-100_B");
    const std::string long_model(300, 'M');
    struct Case {
        const char* what;
        std::string bytes;
        AnswerStatus status;
        int result;
        std::string serial;
        std::string model;
    };
    // Wraps a body in a status line and a Content-Length equal to its size, e.g. a 12-byte body
    // gives "Content-Length: 12".
    auto framed = [](int code, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(code) +
               " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // A non-200 status gives result 0 yet still yields serial and model, and a bare body without
    // HTTP framing is accepted. A root holding only Result gives 0. Oversized fields are cut to 32
    // and 180 characters. A body with no '<', an unclosed root, or a DOCTYPE with entity
    // declarations is Corrupt rather than Done.
    const Case cases[] = {
        {"query", framed(200, info), AnswerStatus::Done, 1, "VZ268123456", "X-100_B"},
        {"set", framed(200, Vuzo268CgiDevice::ResultPage("Successfully")), AnswerStatus::Done, 1,
         "", ""},
        {"bare", "<R><G>x</G><Result>Successfully</Result></R>", AnswerStatus::Done, 1, "", ""},
        {"refused", framed(401, Vuzo268CgiDevice::ResultPage("Unauthorized")), AnswerStatus::Done,
         0, "", ""},
        {"success page with an error status", framed(500, info), AnswerStatus::Done, 0,
         "VZ268123456", "X-100_B"},
        {"single child: walked from nothing", framed(200, "<R><Result>Successfully</Result></R>"),
         AnswerStatus::Done, 0, "", ""},
        {"fields cut to the record",
         framed(200, "<R><G/><SerialNum>" + std::string(40, 'S') + "</SerialNum><Model>" +
                         long_model + "</Model></R>"),
         AnswerStatus::Done, 0, std::string(32, 'S'), std::string(180, 'M')},
        {"no '<' in the body", framed(200, "Successfully"), AnswerStatus::Corrupt, 0, "", ""},
        {"unclosed", framed(200, "<R><G>x</G>"), AnswerStatus::Corrupt, 0, "", ""},
        {"entity declarations",
         framed(200, "<!DOCTYPE R [<!ENTITY a \"Successfully\">]><R><G/><Result>&a;</Result></R>"),
         AnswerStatus::Corrupt, 0, "", ""},
    };
    for (const Case& c : cases) {
        // split runs from 0 to size inclusive, so an empty first piece and an empty second piece
        // are both exercised.
        for (size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
            Vuzo268CgiAnswer answer;
            // The parser must answer NeedMore until the last byte has come; reaching Done or
            // Corrupt early trips the ASSERT below.
            AnswerStatus status = answer.Feed(c.bytes.data(), split);
            if (status == AnswerStatus::NeedMore) {
                // The second piece goes to the same answer object, continuing where the first
                // stopped.
                status = answer.Feed(c.bytes.data() + split, c.bytes.size() - split);
            } else {
                ASSERT_EQ(split, c.bytes.size()) << "complete before all bytes came";
            }
            ASSERT_EQ(status, c.status);
            // Corrupt answers carry no fields to compare.
            if (status != AnswerStatus::Done) continue;
            EXPECT_EQ(answer.result(), c.result);
            EXPECT_EQ(answer.serial_num(), c.serial);
            EXPECT_EQ(answer.model(), c.model);
        }
    }
}

// The device starts with serial VZ268000001 and model VZ-268. Query runs report these, while set
// runs replace them with CameraInfo's values. Every report, successful or not, carries type 0 and
// the address the task connected to.
TEST_F(XVuzo268InfoModify2Test, ConversationsReportWhatTheCameraSaid) {
    struct Run {
        const char* what;
        DeviceFault fault;
        ModifyOption option;
        const char* password;
        int result;
        const char* serial;
        const char* model;
        // Owned per run, so that each device and outcome lives until the second loop has waited
        // for its self-deleting task.
        std::unique_ptr<Vuzo268CgiDevice> device = nullptr;
        std::unique_ptr<SettingsOutcome> outcome = nullptr;
    };
    std::vector<Run> runs;
    runs.push_back({"query", DeviceFault::None, QUERY_SN_MODEL, "", 1, "VZ268000001", "VZ-268",
                    nullptr, nullptr});
    runs.push_back({"split query", DeviceFault::Split, QUERY_SN_MODEL, "", 1, "VZ268000001",
                    "VZ-268", nullptr, nullptr});
    runs.push_back({"set serial", DeviceFault::None, MODIFY_SN, "", 1, "", "", nullptr, nullptr});
    runs.push_back({"set model", DeviceFault::None, MODIFY_MODEL, "", 1, "", "", nullptr, nullptr});
    runs.push_back(
        {"wrong password", DeviceFault::None, MODIFY_SN, "guess", 0, "", "", nullptr, nullptr});
    runs.push_back(
        {"refused", DeviceFault::RefuseAuth, MODIFY_SN, "", 0, "", "", nullptr, nullptr});
    runs.push_back({"error status", DeviceFault::WrongStatus, QUERY_SN_MODEL, "", 0, "VZ268000001",
                    "VZ-268", nullptr, nullptr});
    // All tasks are started before any is awaited, so the runs overlap on the pool's two workers.
    for (Run& run : runs) {
        Vuzo268CgiDevice::Options options;
        options.fault = run.fault;
        run.device = std::make_unique<Vuzo268CgiDevice>(options);
        ASSERT_TRUE(run.device->Start("127.0.0.1", 0));
        run.outcome = std::make_unique<SettingsOutcome>();
        Probe* task = Make(run.outcome.get(), run.device->port());
        ts_NetworkInfo info = CameraInfo();
        // An empty password is accepted by the device, whereas "guess" is refused and leaves the
        // serial as it was.
        std::strcpy(info.password, run.password);
        task->set_modify_info(&info, run.option);
        ASSERT_TRUE(task->Start());
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.what);
        // The device is stopped only after the report, so the result comes from the answer and not
        // from a closed connection.
        ASSERT_TRUE(run.outcome->WaitReports(1));
        run.device->Stop();
        // The task deletes itself after reporting; this waits for that before the reports are
        // read.
        EXPECT_TRUE(run.outcome->WaitDeleted());
        const auto reports = run.outcome->Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].option, run.option);
        EXPECT_EQ(reports[0].type, 0);
        EXPECT_EQ(reports[0].result, run.result);
        EXPECT_EQ(reports[0].serial_num, run.serial);
        EXPECT_EQ(reports[0].model, run.model);
        EXPECT_EQ(reports[0].ip, "127.0.0.1");
    }
    // runs[2] set the serial and runs[3] the model to CameraInfo's values, showing that the device
    // applied each set request.
    EXPECT_EQ(runs[2].device->serial_num(), "VZ268123456");
    EXPECT_EQ(runs[3].device->model(), "X-100_B");
    EXPECT_EQ(runs[4].device->serial_num(), "VZ268000001") << "refused: unchanged";
}

// Silence, an early close and garbage end the task without a callback; ASan watches that the
// task is not touched after it deleted itself.
TEST_F(XVuzo268InfoModify2Test, FailuresEndTheTaskWithoutCallback) {
    // Each of these gets its own device and outcome, and all three run at once.
    const DeviceFault faults[] = {DeviceFault::Silence, DeviceFault::CloseEarly,
                                  DeviceFault::Garbage};
    std::vector<std::unique_ptr<Vuzo268CgiDevice>> devices;
    std::vector<std::unique_ptr<SettingsOutcome>> outcomes;
    for (const DeviceFault fault : faults) {
        Vuzo268CgiDevice::Options options;
        options.fault = fault;
        devices.push_back(std::make_unique<Vuzo268CgiDevice>(options));
        ASSERT_TRUE(devices.back()->Start("127.0.0.1", 0));
        outcomes.push_back(std::make_unique<SettingsOutcome>());
        Probe* task = Make(outcomes.back().get(), devices.back()->port());
        ts_NetworkInfo info = CameraInfo();
        task->set_modify_info(&info, QUERY_SN_MODEL);
        ASSERT_TRUE(task->Start());
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(outcomes[i]->WaitDeleted());
        // None of these may produce a report, not even one with result 0.
        EXPECT_TRUE(outcomes[i]->Reports().empty());
        // Exactly one exchange per device, so the task sent no second request.
        EXPECT_EQ(devices[i]->exchanges().size(), 1u);
    }
}

}  // namespace
