// The password prompt of `kestrine set` on a pseudo-terminal, against the simulated Vuzo268 CGI
// interface, which records the login each request carried.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Vuzo268CgiDevice.h"
#include "support/Command.h"

using kestrine::devsim::Vuzo268CgiDevice;
using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kPassword[] = "Pty-s3cret-77";

// The tool run on the slave side of a pseudo-terminal as its controlling terminal; the test
// holds the master side, as a terminal emulator would.
class TerminalSession {
public:
    explicit TerminalSession(const std::vector<std::string>& arguments) {
        // Everything the child needs is built before the fork: it runs no allocator after it.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
    }
    ~TerminalSession() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads the terminal's output until it holds `text`, it ends or the time-out passes.
    bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }
    void Type(const std::string& text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Whether the terminal echoes what is typed, as the tool left it.
    bool Echoes() const {
        termios settings{};
        EXPECT_EQ(tcgetattr(master_, &settings), 0) << std::strerror(errno);
        return (settings.c_lflag & ECHO) != 0;
    }
    // Reads the rest of the output and reaps the tool; its wait status, or -1 when it was still
    // running at the time-out.
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (readSome(deadline)) {
        }
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            poll(nullptr, 0, 5);  // the terminal has closed: the exit is a moment away
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    // False once the terminal is closed (the tool has gone) or the deadline has passed.
    bool readSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd readable = {master_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[1024];
        const ssize_t got = read(master_, buffer, sizeof(buffer));
        if (got <= 0) return false;  // EIO: no process holds the terminal any more
        output_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string output_;
};

class PasswordPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Vuzo268CgiDevice::Options options;
        options.password = kPassword;
        options.serial_num = "VZPTY0001";
        device_ = std::make_unique<Vuzo268CgiDevice>(options);
        ASSERT_TRUE(device_->Start("127.0.0.1", 0));
    }
    std::vector<std::string> Query() const {
        return {KESTRINE_TOOL, "set",         "query",
                "--family",    "vuzo268-cgi", "--device",
                "127.0.0.1",   "--port",      std::to_string(device_->port()),
                "--user",      "admin"};
    }
    std::unique_ptr<Vuzo268CgiDevice> device_;
};

TEST_F(PasswordPromptTest, AsksWithoutEchoAndTheDeviceGetsWhatWasTyped) {
    TerminalSession terminal(Query());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadUntil("password: ", std::chrono::seconds(10))) << terminal.output();
    // Off before the prompt shows: whatever is typed in answer to it is never echoed.
    EXPECT_FALSE(terminal.Echoes());
    terminal.Type(std::string(kPassword) + "\n");
    const int status = terminal.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status << terminal.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << terminal.output();
    EXPECT_NE(terminal.output().find("query: ok, serial VZPTY0001"), std::string::npos)
        << terminal.output();
    EXPECT_EQ(terminal.output().find(kPassword), std::string::npos) << terminal.output();
    EXPECT_TRUE(terminal.Echoes()) << "the terminal is given back as it was";

    const auto exchanges = device_->exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(exchanges[0].authorised);
    EXPECT_EQ(exchanges[0].request.bare_lines,
              std::vector<std::string>{std::string("rem_password=") + kPassword + "; SU=admin;"});
}

TEST_F(PasswordPromptTest, CtrlCAtThePromptLeavesTheEchoOn) {
    TerminalSession terminal(Query());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadUntil("password: ", std::chrono::seconds(10))) << terminal.output();
    ASSERT_FALSE(terminal.Echoes());
    terminal.Type("half\x03");  // the terminal's interrupt character
    const int status = terminal.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status)) << status << terminal.output();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(terminal.Echoes());
    EXPECT_TRUE(device_->exchanges().empty());
}

TEST_F(PasswordPromptTest, WithoutATerminalNothingIsAskedAndNothingSent) {
    std::string query;
    for (const std::string& argument : Query()) query += " " + argument;
    const std::string password = kPassword;
    const struct {
        const char* name;
        std::string input;        // before the tool's command: its standard input
        std::string environment;  // after `env -u KESTRINE_PASSWORD`
        int status;
        const char* expected;
    } cases[] = {
        {"no password at all", "", "", 2,
         "kestrine: no password for the login: give --password-file FILE or KESTRINE_PASSWORD"},
        {"a password piped in is not read", "printf '" + password + "\\n' | ", "", 2,
         "standard input is not a terminal"},
        {"from the environment", "", "KESTRINE_PASSWORD=" + password, 0,
         "query: ok, serial VZPTY0001"},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandOutput out = Capture("(" + c.input + "env -u KESTRINE_PASSWORD " +
                                          c.environment + query + " 2>&1) </dev/null");
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.expected), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("password: "), std::string::npos) << "no prompt: " << out.text;
        if (c.status == 0) ++sent;
        EXPECT_EQ(device_->exchanges().size(), sent) << "nothing sent without a password";
    }
}

}  // namespace
