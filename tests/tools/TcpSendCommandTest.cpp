// `kestrine tcp-send` against the echo simulator, on 127.0.0.1.

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using kestrine::test::SimulatorProcess;

namespace {

TEST(TcpSendCommandTest, PrintsTheAnswerWithItsControlCharactersEscaped) {
    SimulatorProcess echo(KESTRINE_DEVSIM, "echo");
    // A port of 0 or less means the simulator did not come up; ASSERT ends the test here rather
    // than running the tool against nothing.
    ASSERT_GT(echo.port(), 0);
    // printf in the shell builds the argument with a real ESC, CR and LF, because the C++ literal
    // carries only the backslash escapes that printf reads.
    const CommandOutput out =
        Capture(std::string(KESTRINE_TOOL) + " tcp-send 127.0.0.1 " + std::to_string(echo.port()) +
                " \"$(printf 'hi\\033[2J\\r\\nthere')\"");
    EXPECT_EQ(out.status, 0);
    // Each control byte comes back as a visible escape, and one newline ends the printed answer.
    EXPECT_EQ(out.text, "hi\\x1b[2J\\r\\nthere\n");
}

// For scripts: JSON with the answer as it came; host names as the other commands take them.
TEST(TcpSendCommandTest, JsonAndHostNamesForSendAndCheck) {
    SimulatorProcess echo(KESTRINE_DEVSIM, "echo");
    ASSERT_GT(echo.port(), 0);
    const std::string port = std::to_string(echo.port());
    const CommandOutput sent =
        Capture(std::string(KESTRINE_TOOL) + " tcp-send localhost " + port + " 'a\tb' --json");
    EXPECT_EQ(sent.status, 0);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(sent.text, answer)) << sent.text;
    // In JSON the tab is kept as it came, unlike the escaped plain output.
    EXPECT_EQ(answer["answer"].asString(), "a\tb");
    // localhost is reported by the address it resolved to.
    EXPECT_EQ(answer["ip"].asString(), "127.0.0.1");

    const CommandOutput checked =
        Capture(std::string(KESTRINE_TOOL) + " tcp-check localhost " + port + " --json");
    EXPECT_EQ(checked.status, 0);
    Json::Value check;
    ASSERT_TRUE(Json::Reader().parse(checked.text, check)) << checked.text;
    EXPECT_TRUE(check["open"].asBool());
    EXPECT_EQ(check["port"].asInt(), echo.port());

    // A name under .invalid never resolves; the test expects status 2 for it.
    EXPECT_EQ(Capture(std::string(KESTRINE_TOOL) + " tcp-send no-such-host.invalid 1 x").status, 2);
}

}  // namespace
