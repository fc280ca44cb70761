// `kestrine set` against the simulated devices of each TCP settings protocol, on 127.0.0.1.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using kestrine::test::SimulatorProcess;

namespace {

// One run of the tool against one freshly started simulator.
struct Case {
    const char* name;
    const char* simulator;
    const char* arguments;  // after "set"; the port is appended
    int status;
    const char* expected;  // in the output
    bool errors = false;   // the tool's own messages on standard error join the output
};

TEST(SetCommandTest, EveryTcpProtocolAgainstItsSimulator) {
    // Statuses seen here: 0 success, 1 no usable answer, 2 refused before sending, 3 refused or
    // failed on the device, 4 not authorised. In the last case the simulator's data contains an
    // escape sequence and CR LF; the expected output holds them as the text \x1b[2J\r\n, so the
    // device's bytes reach the terminal as visible escapes.
    const std::vector<Case> cases = {
        {"rv1109 address", "rv1109-http --username admin --password admin",
         "ip --family rv1109 --device 127.0.0.1 --user admin --password admin --ip 10.0.0.5 "
         "--mask 255.255.255.0 --gateway 10.0.0.1 --cur-mac 00-11-22-33-44-55 --serial RV12345678",
         0, "127.0.0.1 ip: ok"},
        {"rv1109 refused credentials", "rv1109-http --username admin --password admin",
         "ip --family rv1109 --device 127.0.0.1 --user admin --password wrong --ip 10.0.0.5 "
         "--mask 255.255.255.0 --gateway 10.0.0.1 --cur-mac 00-11-22-33-44-55 --serial RV12345678",
         3, "ip: the device refused the request (code 2)", true},
        {"rv1109 silent", "rv1109-http --fault silence",
         "ip --family rv1109 --device 127.0.0.1 --ip 10.0.0.5 --mask 255.255.255.0 "
         "--gateway 10.0.0.1 --cur-mac 00-11-22-33-44-55 --serial RV12345678",
         1, "ip: no answer within 2 s", true},
        {"zynq authentication refused", "zynq-settings --require-auth --fault refuse-auth",
         "state --family zynq --device 127.0.0.1 --protocol-version 3", 4,
         "state: not authorised: the device refused the authentication key", true},
        {"zynq device error", "zynq-settings --fault wrong-status --wrong-status 5",
         "reboot --family zynq --device 127.0.0.1", 3, "reboot: device error, code 5"},
        {"zynq info", "zynq-settings", "info --family zynq --device 127.0.0.1", 0,
         "info: ok, data"},
        {"zynq with authentication", "zynq-settings --require-auth",
         "state --family zynq --device 127.0.0.1 --protocol-version 3", 0, "state: ok"},
        {"cgi query", "vuzo268-cgi --username admin --password '' --serial VZ268000001",
         "query --family vuzo268-cgi --device 127.0.0.1 --user admin --password '' --json", 0,
         "\"serial\" : \"VZ268000001\""},
        {"telnet", "vuzo268-telnet --username root --password ipc --command 'select_model X'",
         "telnet --family vuzo268-telnet --device 127.0.0.1 --user root --password ipc "
         "--telnet-cmd 'select_model X'",
         0, "telnet: ok"},
        {"rv1109 serial refused before sending, naming the field",
         "rv1109-http --username admin --password admin",
         "ip --family rv1109 --device 127.0.0.1 --user U --password P --ip 10.77.1.50 "
         "--mask 255.255.255.0 --gateway 10.77.1.254 --cur-mac 02-4B-01-01-00-01 "
         "--serial RV-SEG1-01",
         2, "serial_num \"RV-SEG1-01\" is not 10 to 32 letters and digits (--serial)", true},
        {"zynq address refused before sending", "zynq-settings",
         "ip --family zynq --device 127.0.0.1 --ip 10.0.0.5 --mac 00-11-22-33-44-55", 2,
         "netmask \"\" is not an IPv4 address (--mask)", true},
        {"a serial longer than its field is refused, not sent cut short", "zynq-settings",
         "sn --family zynq --device 127.0.0.1 --serial ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 2,
         "--serial takes at most 32 characters", true},
        {"zynq operations without addresses need none", "zynq-settings",
         "mac --family zynq --device 127.0.0.1 --mac 00-11-22-33-44-55", 0, "mac: ok"},
        {"zynq reboot", "zynq-settings", "reboot --family zynq --device 127.0.0.1", 0,
         "reboot: ok"},
        {"zynq flood is one failure", "zynq-settings --fault flood",
         "info --family zynq --device 127.0.0.1", 1, "bytes that answer no request", true},
        {"zynq data with terminal controls",
         "zynq-settings --info \"$(printf 'KB\\033[2J\\r\\nfake')\"",
         "info --family zynq --device 127.0.0.1", 0, "info: ok, data KB\\x1b[2J\\r\\nfake\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // port() is the port the simulator reports it bound; a value above 0 means it is ready.
        SimulatorProcess simulator(KESTRINE_DEVSIM, c.simulator);
        ASSERT_GT(simulator.port(), 0);
        const std::string command = std::string(KESTRINE_TOOL) + " set " + c.arguments +
                                    " --port " + std::to_string(simulator.port());
        // Only cases whose message goes to standard error wrap the command in a subshell with
        // 2>&1.
        const CommandOutput out = Capture(c.errors ? "(" + command + " 2>&1)" : command);
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.expected), std::string::npos) << out.text;
    }
}

TEST(SetCommandTest, RefusedConnectionIsSaidSo) {
    // A port nothing listens on: bind one, learn it, close it.
    SimulatorProcess gone(KESTRINE_DEVSIM, "echo");
    const int port = gone.port();
    ASSERT_GT(port, 0);
    gone.process().Signal(SIGKILL);
    gone.process().Wait();
    const CommandOutput out =
        Capture(std::string("(") + KESTRINE_TOOL + " set info --family zynq --device 127.0.0.1 " +
                "--port " + std::to_string(port) + " 2>&1)");
    // Status 5: the device cannot be reached at all.
    EXPECT_EQ(out.status, 5) << "unreachable";
    EXPECT_NE(out.text.find("info: cannot connect: Connection refused"), std::string::npos)
        << out.text;
}

// Secrets kept off the command line, where `ps` would show them: from a file or the environment.
TEST(SetCommandTest, PasswordFromAFileOrTheEnvironment) {
    SimulatorProcess device(KESTRINE_DEVSIM, "rv1109-http --username admin --password s3cret");
    ASSERT_GT(device.port(), 0);
    const std::string file = ::testing::TempDir() + "kestrine-password-" + std::to_string(getpid());
    // Written with a trailing newline; the successful login shows that the newline is not taken as
    // part of the password.
    std::ofstream(file) << "s3cret\n";
    const std::string set = std::string(KESTRINE_TOOL) +
                            " set ip --family rv1109 --device 127.0.0.1 --user admin --ip 10.0.0.5 "
                            "--mask 255.255.255.0 --gateway 10.0.0.1 --cur-mac 00-11-22-33-44-55 "
                            "--serial RV12345678 --port " +
                            std::to_string(device.port());
    // In order: a password file, the environment, --password taking precedence over a wrong
    // environment value, and a missing file, which is an argument error.
    const struct {
        std::string command;
        int status;
        const char* expected;
    } cases[] = {
        {set + " --password-file " + file + " 2>&1", 0, "ip: ok"},
        {"KESTRINE_PASSWORD=s3cret " + set + " 2>&1", 0, "ip: ok"},
        {"KESTRINE_PASSWORD=wrong " + set + " --password s3cret 2>&1", 0, "ip: ok"},
        {set + " --password-file " + file + ".missing 2>&1", 2, "cannot read --password-file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Standard input at /dev/null, so the tool cannot fall back to asking for the password.
        const CommandOutput out = Capture("(" + c.command + ") </dev/null");
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.expected), std::string::npos) << out.text;
    }
    std::remove(file.c_str());
}

// Every refusal below is status 2, given before anything reaches a device.
TEST(SetCommandTest, RefusesWhatTheFamilyDoesNotSpeak) {
    const std::string tool = KESTRINE_TOOL;
    // sn is not an operation rv1109 supports.
    EXPECT_EQ(Capture(tool + " set sn --family rv1109 --device 127.0.0.1 --port 1").status, 2);
    EXPECT_EQ(Capture(tool + " set info --family zynq --device 127.0.0.1").status, 2) << "no port";
    // aging-mode with --aging 12 is rejected even though a port is given.
    EXPECT_EQ(Capture(tool + " set aging-mode --family zynq --device 127.0.0.1 --port 1 --aging 12")
                  .status,
              2);
    EXPECT_EQ(Capture(tool + " set ip --family nonesuch --device 127.0.0.1").status, 2);
    // A user name of 128 characters, one more than the limit named in the message.
    const CommandOutput long_login = Capture("(" + tool + " set query --family vuzo268-cgi " +
                                             "--device 127.0.0.1 --port 1 --password P --user " +
                                             std::string(128, 'u') + " 2>&1)");
    EXPECT_EQ(long_login.status, 2);
    EXPECT_NE(long_login.text.find("--user takes at most 127 characters"), std::string::npos)
        << long_login.text;
    // Refused before anything is broadcast, not left to time out as if no camera answered.
    EXPECT_EQ(Capture(tool + " set ip --family vuzo268 --device 127.0.0.1 --ip 10.0.0.5 "
                             "--mask 255.0.0.0 --gateway 10.0.0.1 --cur-mac 00-11-22-33-44-5a")
                  .status,
              2);
}

}  // namespace
