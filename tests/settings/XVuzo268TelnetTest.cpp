/*
 * Tests the Telnet settings task for the Vuzo268 camera and the prompt scanner it uses. The
 * scanner is fed device output and must name each prompt once, also when the prompt is cut between
 * pieces. The task runs against two peers: a simulated Telnet device that records each prompt it
 * showed and the line typed at it, and a bare TcpPeer whose output the test scripts piece by
 * piece. A SettingsOutcome collects reports, deletion and the end callback, and the last test
 * checks that a conversation stays bounded whatever the peer repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XThreadPool.h"
#include "Kestrine/settings/TelnetPrompts.h"
#include "Kestrine/settings/XVuzo268Telnet.h"
#include "Vuzo268TelnetDevice.h"
#include "settings/SettingsOutcome.h"
#include "support/TcpPeer.h"

using kestrine::TelnetPrompt;
using kestrine::TelnetPromptScanner;
using kestrine::devsim::DeviceFault;
using kestrine::devsim::Vuzo268TelnetDevice;
using kestrine::test::Observed;
using kestrine::test::SettingsOutcome;
using kestrine::test::TcpPeer;

namespace {

// Inherits Observed's constructor, so a Probe takes the SettingsOutcome it reports into.
class Probe : public Observed<XVuzo268Telnet> {
public:
    using Observed<XVuzo268Telnet>::Observed;
};

TEST(TelnetPromptScannerTest, FirstTextInOrderWinsAndTheRestOfThePieceIsSpent) {
    struct Case {
        std::string output;
        TelnetPrompt prompt;
    };
    // A piece holding several prompt texts yields one by a fixed order: Password over Welcome, and
    // Welcome over the mcu_mode.txt confirmation. Telnet option bytes or a zero byte before a
    // prompt do not stop the search. Matching is case-sensitive, so "password: welcome" gives
    // None, as does an empty piece.
    const Case cases[] = {
        {"\xff\xfb\x01\xff\xfb\x03\r\nipc login: ", TelnetPrompt::Login},
        {"Password: ", TelnetPrompt::Password},
        {"Welcome to IPC\r\nPassword: ", TelnetPrompt::Password},
        {"\r\n\r\nWelcome to IPC\r\n# ", TelnetPrompt::Welcome},
        {"written /mnt/mtd/mcu_mode.txt\r\n# ", TelnetPrompt::ModeFile},
        {"Welcome; mcu_mode.txt", TelnetPrompt::Welcome},
        {std::string("\r\0ipc login: ", 13), TelnetPrompt::Login},
        {"password: welcome", TelnetPrompt::None},
        {"", TelnetPrompt::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TelnetPromptScanner scanner;
        EXPECT_EQ(scanner.Feed(c.output.data(), c.output.size()), c.prompt);
        // Whatever the piece size, at most kTailMax bytes are kept for matching a prompt that a
        // later piece completes.
        EXPECT_LE(scanner.tail().size(), TelnetPromptScanner::kTailMax);
        if (c.prompt != TelnetPrompt::None) {
            // Once a prompt is reported the rest of the piece is dropped, so an empty follow-up
            // piece cannot report it again.
            EXPECT_EQ(scanner.Feed("", 0), TelnetPrompt::None) << "a prompt is answered once";
        }
    }
}

TEST(TelnetPromptScannerTest, TextCutBetweenPiecesIsFoundOnce) {
    for (const char* text : {"ipc login: ", "Password: ", "Welcome", "x mcu_mode.txt"}) {
        const std::string output = std::string("noise\r\n") + text;
        // Splits fall inside the noise, inside the prompt text and at both ends. None of them may
        // lose the prompt or report it twice.
        for (size_t split = 0; split <= output.size(); ++split) {
            SCOPED_TRACE(output + " split at " + std::to_string(split));
            TelnetPromptScanner scanner;
            const TelnetPrompt first = scanner.Feed(output.data(), split);
            const TelnetPrompt second = scanner.Feed(output.data() + split, output.size() - split);
            EXPECT_NE(first == TelnetPrompt::None, second == TelnetPrompt::None);
        }
    }
}

class XVuzo268TelnetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { XThreadPool::Get()->Init(2); }

    // username, password and telnet_cmd carry their own CR LF, which the task sends as given. info
    // is local to Make, so the task keeps its own copy of what it needs.
    Probe* Make(SettingsOutcome* into, uint16_t port, ModifyOption option,
                const char* password = "ipc\r\n") {
        auto* task = new Probe(into);
        task->set_server_ip("127.0.0.1");
        task->set_server_port(port);
        task->set_cb(&SettingsOutcome::OnResult, into);
        ts_NetworkInfo info{};
        std::strcpy(info.username, "root\r\n");
        std::strcpy(info.password, password);
        std::strcpy(info.telnet_cmd, "select_model VZ-268\r\n");
        task->set_modify_info(&info, option);
        return task;
    }
};

TEST_F(XVuzo268TelnetTest, LogsInTypesTheCommandAndReportsInPromptOrder) {
    // The conversation runs once plainly and once with the Split fault, and both runs must give
    // the same three steps.
    for (const DeviceFault fault : {DeviceFault::None, DeviceFault::Split}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Vuzo268TelnetDevice::Options options;
        options.fault = fault;
        Vuzo268TelnetDevice device(options);
        ASSERT_TRUE(device.Start("127.0.0.1", 0));
        SettingsOutcome outcome;
        Probe* task = Make(&outcome, device.port(), TELNET_SELECT_MODEL);
        EXPECT_EQ(task->telnet_option(), TELNET_SELECT_MODEL);
        ASSERT_TRUE(task->Start());
        // The report is awaited before the device stops, so the result comes from the conversation
        // and not from the close.
        ASSERT_TRUE(outcome.WaitReports(1));
        device.Stop();
        EXPECT_TRUE(outcome.WaitDeleted());
        const auto reports = outcome.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].option, TELNET_SELECT_MODEL);
        EXPECT_EQ(reports[0].result, 1);
        const auto steps = device.steps();
        // The device names prompts as login, password and shell, and records lines without their
        // CR LF.
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].prompt, "login");
        EXPECT_EQ(steps[0].line, "root");
        EXPECT_EQ(steps[1].prompt, "password");
        EXPECT_EQ(steps[1].line, "ipc");
        EXPECT_EQ(steps[2].prompt, "shell");
        EXPECT_EQ(steps[2].line, "select_model VZ-268");
    }
}

TEST_F(XVuzo268TelnetTest, SendsTheHostsStringsExactlyAndOnlyThePasswordForAMixedPiece) {
    TcpPeer peer;
    SettingsOutcome outcome;
    Probe* task = Make(&outcome, peer.port(), TELNET_SELECT_MODEL);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(peer.Accept());
    // Telnet negotiation bytes precede the login prompt in the same piece; the reply is still just
    // the username.
    ASSERT_TRUE(peer.Send("\xff\xfd\x18ipc login: "));
    EXPECT_EQ(peer.Receive(6), "root\r\n");
    // The password prompt and Welcome share one piece; only the password goes back, and the
    // command waits for a Welcome in a later piece.
    ASSERT_TRUE(peer.Send("Password: \r\nWelcome"));
    EXPECT_EQ(peer.Receive(5), "ipc\r\n");
    ASSERT_TRUE(peer.Send("Welcome"));
    // 21 bytes is the whole command with its CR LF; any other bytes sent before it would end up in
    // this receive.
    EXPECT_EQ(peer.Receive(21), "select_model VZ-268\r\n") << "nothing else came before it";
    // Closing without a confirmation ends the task with no report.
    peer.CloseConnection();
    EXPECT_TRUE(outcome.WaitDeleted());
    EXPECT_TRUE(outcome.Reports().empty());
}

TEST_F(XVuzo268TelnetTest, OtherOptionLogsInButTypesNoCommand) {
    Vuzo268TelnetDevice device({});
    ASSERT_TRUE(device.Start("127.0.0.1", 0));
    SettingsOutcome outcome;
    Probe* task = Make(&outcome, device.port(), MODIFY_MODEL);
    // The login is copied by a TELNET_SELECT_MODEL call; the option is the last one given.
    ts_NetworkInfo info{};
    std::strcpy(info.username, "root\r\n");
    std::strcpy(info.password, "ipc\r\n");
    task->set_modify_info(&info, TELNET_SELECT_MODEL);
    // With another option, the login copied by the previous call stays and only the option
    // changes.
    task->set_modify_info(&info, MODIFY_MODEL);
    // A null record is ignored, so the option stays MODIFY_MODEL.
    task->set_modify_info(nullptr, TELNET_SELECT_MODEL);
    EXPECT_EQ(task->telnet_option(), MODIFY_MODEL);
    ASSERT_TRUE(task->Start());
    EXPECT_TRUE(outcome.WaitDeleted()) << "ends at the read time-out";
    const auto steps = device.steps();
    // Login and password are answered but nothing is typed at the shell prompt, and the task waits
    // for its read time-out.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].prompt, "password");
    EXPECT_TRUE(outcome.Reports().empty());
}

// Every fault ends the task without a callback; ASan watches that the task is not touched
// after it deleted itself.
TEST_F(XVuzo268TelnetTest, FailuresEndTheTaskWithoutCallback) {
    struct Run {
        DeviceFault fault;
        const char* password;
    };
    const Run runs[] = {
        {DeviceFault::None, "wrong\r\n"},  // three tries, then the camera hangs up
        {DeviceFault::RefuseAuth, "ipc\r\n"},  {DeviceFault::Silence, "ipc\r\n"},
        {DeviceFault::CloseEarly, "ipc\r\n"},  {DeviceFault::Garbage, "ipc\r\n"},
        {DeviceFault::WrongStatus, "ipc\r\n"},
    };
    // Each fault has its own device and outcome, and all tasks are running before any is awaited.
    std::vector<std::unique_ptr<Vuzo268TelnetDevice>> devices;
    std::vector<std::unique_ptr<SettingsOutcome>> outcomes;
    for (const Run& run : runs) {
        Vuzo268TelnetDevice::Options options;
        options.fault = run.fault;
        devices.push_back(std::make_unique<Vuzo268TelnetDevice>(options));
        ASSERT_TRUE(devices.back()->Start("127.0.0.1", 0));
        outcomes.push_back(std::make_unique<SettingsOutcome>());
        Probe* task =
            Make(outcomes.back().get(), devices.back()->port(), TELNET_SELECT_MODEL, run.password);
        ASSERT_TRUE(task->Start());
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(outcomes[i]->WaitDeleted());
        EXPECT_TRUE(outcomes[i]->Reports().empty());
    }
    // With a wrong password the device shows login and password three times, giving six steps.
    EXPECT_EQ(devices[0]->steps().size(), 6u) << "the same login typed again at every prompt";
    // A silent device never prompts, so the task types nothing.
    EXPECT_TRUE(devices[2]->steps().empty());
}

// The command's confirmation ends the conversation, reported once however often it comes; a
// device that only ever prompts is given up on after a bounded number of lines.
TEST_F(XVuzo268TelnetTest, ConversationIsBoundedWhateverTheDeviceRepeats) {
    for (const bool confirms : {true, false}) {
        SCOPED_TRACE(confirms ? "confirmations" : "endless login prompts");
        TcpPeer peer;
        SettingsOutcome outcome;
        Probe* task = Make(&outcome, peer.port(), TELNET_SELECT_MODEL);
        // Sets a null result callback through the base class, keeping &outcome as the user pointer
        // that OnEnd then receives.
        task->XDeviceInfoModify::set_cb(nullptr, &outcome);
        task->set_end_cb(&SettingsOutcome::OnEnd);
        ASSERT_TRUE(task->Start());
        ASSERT_TRUE(peer.Accept());
        if (confirms) {
            ASSERT_TRUE(peer.Send("written /mnt/mtd/mcu_mode.txt\r\n# "));
            // The second confirmation is sent without checking, since the task may already have
            // closed the connection.
            peer.Send("written /mnt/mtd/mcu_mode.txt\r\n# ");
        } else {
            // Each prompt waits for its answer, so that no two share a piece.
            for (int line = 0; line < XVuzo268Telnet::kMaxLines; ++line) {
                ASSERT_TRUE(peer.Send("ipc login: "));
                ASSERT_EQ(peer.Receive(6), "root\r\n") << line;
            }
            // One prompt beyond kMaxLines answered lines makes the task give up.
            ASSERT_TRUE(peer.Send("ipc login: "));
        }
        ASSERT_TRUE(outcome.WaitEnded());
        EXPECT_EQ(outcome.Reports().size(), confirms ? 1u : 0u);
        // An empty end reason marks the confirmed end, while giving up leaves a reason; the reason
        // is read under the waiter.
        EXPECT_EQ(outcome.waiter.Read([&] { return outcome.end_reason.empty(); }), confirms);
        // In both cases the task closes the connection.
        EXPECT_TRUE(peer.WaitForClose());
    }
}

}  // namespace
