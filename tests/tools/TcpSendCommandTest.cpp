// `kestrine tcp-send` against the echo simulator, on 127.0.0.1.

#include <gtest/gtest.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using kestrine::test::SimulatorProcess;

namespace {

TEST(TcpSendCommandTest, PrintsTheAnswerWithItsControlCharactersEscaped) {
    SimulatorProcess echo(KESTRINE_DEVSIM, "echo");
    ASSERT_GT(echo.port(), 0);
    const CommandOutput out =
        Capture(std::string(KESTRINE_TOOL) + " tcp-send 127.0.0.1 " + std::to_string(echo.port()) +
                " \"$(printf 'hi\\033[2J\\r\\nthere')\"");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.text, "hi\\x1b[2J\\r\\nthere\n");
}

}  // namespace
