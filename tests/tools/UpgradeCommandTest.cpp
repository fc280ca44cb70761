// `kestrine upgrade` against the simulated devices of each family, on 127.0.0.1.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::ChildProcess;
using kestrine::test::CommandOutput;
using kestrine::test::SimulatorProcess;

namespace {

// Fixture whose helpers write input files into the test temp directory and build the upgrade
// command line; each returns a path or a command string for Capture or ChildProcess.
class UpgradeCommandTest : public ::testing::Test {
protected:
    // The process id in the name keeps concurrent runs from sharing files, and an existing file of
    // the same name is overwritten. The temporary ofstream closes at the end of the statement, so
    // the bytes are on disk before the path is returned.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path =
            ::testing::TempDir() + "kestrine-upgrade-" + std::to_string(getpid()) + "-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A Vuzo268 container of two packets, 4096 and 2049 bytes.
    std::string Container() {
        const std::string header = "MainHeader,t,1,0,2,a,0,00100000,1,b,0,01080000";
        // The braced list gives four bytes, zeros included, with the header length in the last
        // one. static_cast<char> keeps only the low byte, so this layout holds only while the
        // header is under 256 bytes.
        std::string bytes = {0, 0, 0, static_cast<char>(header.size())};
        // After the header come the two packet bodies: 4096 bytes of 'a', then 2049 of 'b'.
        bytes += header + std::string(4096, 'a') + std::string(2049, 'b');
        return Write("vuzo268.img", bytes);
    }
    std::string Upgrade(const std::string& arguments) {
        // Every upgrade here carries --pause-scale 0, placed ahead of the caller's arguments.
        return std::string(KESTRINE_TOOL) + " upgrade --pause-scale 0 " + arguments;
    }
};

// Each case has its own simulator, started with its own fault option, and one tool run against it.
// The exit status is 0 exactly where the result is UPDATE_SUCCESS, and 1 for each device-side
// failure.
TEST_F(UpgradeCommandTest, EachFamilyEndsWithItsStatus) {
    const std::string firmware = Write("plain.img", std::string(50000, 'x'));
    const std::string container = Container();
    const struct {
        const char* name;
        const char* simulator;
        std::string arguments;  // the device and port are added
        int status;
        const char* result;
    } cases[] = {
        {"rv1109", "rv1109-upgrade",
         "--family rv1109 --user admin --password admin --firmware " + firmware, 0,
         "UPDATE_SUCCESS (0)"},
        {"rv1109 rejected", "rv1109-upgrade --fault reject",
         "--family rv1109 --user admin --password admin --firmware " + firmware, 1,
         "UPDATE_DEVICE_REJECTED (-22), device code -38"},
        {"rv1109 wrong password, refused at once", "rv1109-upgrade",
         "--family rv1109 --user admin --password wrong --firmware " + firmware, 1,
         "UPDATE_REFUSED (-4), device code 2"},
        {"zynq", "zynq-upgrade", "--family zynq --protocol-version 3 --firmware " + firmware, 0,
         "UPDATE_SUCCESS (0)"},
        {"zynq with another key", "zynq-upgrade --key 0123456789abcdef",
         "--family zynq --zynq-key 0123456789abcdef --firmware " + firmware, 0,
         "UPDATE_SUCCESS (0)"},
        {"zynq mismatch", "zynq-upgrade --fault mismatch", "--family zynq --firmware " + firmware,
         1, "UPDATE_TYPE_MISMATCH (-3)"},
        {"vuzo268", "vuzo268-upgrade --user admin --password admin",
         "--family vuzo268 --user admin --password admin --firmware " + container, 0,
         "UPDATE_SUCCESS (0)"},
        // Devices that confirm what they never received.
        {"rv1109 out of step", "rv1109-upgrade --fault out-of-step",
         "--family rv1109 --user admin --password admin --firmware " + firmware, 1,
         "UPDATE_FAILED (-1)"},
        {"zynq out of step", "zynq-upgrade --fault out-of-step",
         "--family zynq --firmware " + firmware, 1, "UPDATE_FAILED (-1)"},
        {"vuzo268 out of step", "vuzo268-upgrade --user admin --password admin --fault out-of-step",
         "--family vuzo268 --user admin --password admin --firmware " + container, 1,
         "UPDATE_FAILED (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case gets a fresh simulator and port.
        SimulatorProcess simulator(KESTRINE_DEVSIM, c.simulator);
        ASSERT_GT(simulator.port(), 0);
        const std::string device = "127.0.0.1:" + std::to_string(simulator.port());
        const CommandOutput out = Capture(Upgrade(c.arguments + " --device " + device));
        EXPECT_EQ(out.status, c.status) << out.text;
        // The status line, then its meaning on a line of its own.
        EXPECT_NE(out.text.find(device + ": " + c.result + "\n  the "), std::string::npos)
            << out.text;
    }
}

// Four rv1109 simulators take part: two are named by --device and two through a list file that
// also holds a comment and a blank line. One run must upgrade all four.
TEST_F(UpgradeCommandTest, SeveralDevicesAtOnceFromOptionsAndAList) {
    const std::string firmware = Write("several.img", std::string(70000, 'y'));
    // unique_ptr means growing the vector never moves a SimulatorProcess, and all four stay up
    // until the test ends.
    std::vector<std::unique_ptr<SimulatorProcess>> devices;
    std::string list = "# devices of the test\n\n";
    std::string options;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(std::make_unique<SimulatorProcess>(KESTRINE_DEVSIM, "rv1109-upgrade"));
        ASSERT_GT(devices.back()->port(), 0);
        const std::string device = "127.0.0.1:" + std::to_string(devices.back()->port());
        // Devices 0 and 1 go into options; devices 2 and 3 go into the list, each indented by two
        // spaces.
        if (i < 2) {
            options += " --device " + device;
        } else {
            list += "  " + device + "\n";
        }
    }
    const CommandOutput out =
        Capture(Upgrade("--family rv1109 --user admin --password admin --json --firmware " +
                        firmware + options + " --device-list " + Write("devices.txt", list)));
    EXPECT_EQ(out.status, 0) << out.text;
    Json::Value results;
    std::string errors;
    // With --json the whole output is one document; the reader parses all of it and writes any
    // syntax error into errors.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(
        reader->parse(out.text.data(), out.text.data() + out.text.size(), &results, &errors))
        << out.text;
    // One result per device, 2 from options plus 2 from the list, with none dropped or counted
    // twice.
    ASSERT_EQ(results.size(), 4u);
    for (const Json::Value& result : results) {
        EXPECT_EQ(result["status"].asString(), "UPDATE_SUCCESS");
        EXPECT_EQ(result["code"].asInt(), 0);
        EXPECT_EQ(result["progress"].asInt(), 100);
    }
}

TEST_F(UpgradeCommandTest, AFifoAsFirmwareIsRefusedAtOnce) {
    // No writer ever comes: waiting for one would outlast the child's time-out.
    const std::string fifo = Write("fifo.img", "");
    // Write was called only to get a temp path. The empty file is removed because mkfifo fails if
    // the name already exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SimulatorProcess device(KESTRINE_DEVSIM, "zynq-upgrade");
    ASSERT_GT(device.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(device.port());
    // Run as a ChildProcess, whose time-out bounds the wait if the tool blocked opening the pipe.
    ChildProcess tool(Upgrade("--family zynq --firmware " + fifo + " --device " + address));
    // Refused as not a regular file before the device is asked anything: no result line.
    EXPECT_EQ(tool.Wait(), 2);
    // Empty standard output means no progress or result line was printed for the device.
    EXPECT_EQ(tool.output(), "");
    // The pipe is removed once the tool has exited.
    std::remove(fifo.c_str());
}

// Each bad firmware must be refused with status 2 and a "firmware PATH: REASON" message before any
// device is tried. The cases are a missing file (whose reason is the system's error text), a
// directory, a 4-byte file one short of the 5-byte minimum, and a plain file given as a vuzo268
// container.
TEST_F(UpgradeCommandTest, FirmwareIsCheckedBeforeAnyDeviceNamingFileAndReason) {
    const std::string plain = Write("plain-check.img", std::string(64, 'p'));
    const std::string small = Write("small.img", "1234");
    // A fixed name that no test here writes.
    const std::string missing = ::testing::TempDir() + "kestrine-no-such-firmware.img";
    const struct {
        const char* family;
        std::string firmware;
        const char* reason;
    } cases[] = {
        {"rv1109", missing, "No such file or directory"},
        {"zynq", ::testing::TempDir(), "not a regular file"},
        {"zynq", small, "too small (4 bytes; at least 5)"},
        {"vuzo268", plain, "not a vuzo268 firmware container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        // Nothing listens on port 1: a tool that went there would end in a connection error.
        const CommandOutput out =
            Capture("(" +
                    Upgrade(std::string("--family ") + c.family + " --firmware " + c.firmware +
                            " --device 127.0.0.1:1") +
                    " 2>&1)");
        // The subshell's 2>&1 folds standard error into the captured text, so the refusal message
        // can be searched for.
        EXPECT_EQ(out.status, 2) << out.text;
        EXPECT_NE(out.text.find("firmware " + c.firmware + ": " + c.reason), std::string::npos)
            << out.text;
        // No UPDATE_ status at all: no device was tried.
        EXPECT_EQ(out.text.find("UPDATE_"), std::string::npos) << out.text;
    }
}

// The zynq simulator runs with --fault silence, so the tool is still waiting on it when the
// interrupt is sent.
TEST_F(UpgradeCommandTest, InterruptStopsTheUpgradeCleanly) {
    const std::string firmware = Write("stopped.img", std::string(5000, 'z'));
    SimulatorProcess silent(KESTRINE_DEVSIM, "zynq-upgrade --fault silence");
    ASSERT_GT(silent.port(), 0);
    const std::string device = "127.0.0.1:" + std::to_string(silent.port());
    ChildProcess tool(Upgrade("--family zynq --firmware " + firmware + " --device " + device));
    // The plain progress line shows the upgrade under way before the interrupt.
    ASSERT_NE(tool.ReadLineContaining(device + ": 0%"), "");
    tool.Signal(SIGINT);
    // 130 is 128 plus SIGINT's number 2. The tool still prints its UPDATE_STOPPED line before
    // exiting with it.
    EXPECT_EQ(tool.Wait(), 130) << "as shells report an interrupt";
    EXPECT_NE(tool.output().find(device + ": UPDATE_STOPPED (-2)\n"), std::string::npos)
        << tool.output();
}

TEST_F(UpgradeCommandTest, UsageErrors) {
    const std::string firmware = Write("usage.img", "12345");
    const std::string cases[] = {
        "--family zynq --device 127.0.0.1 --firmware " + firmware,  // no port
        "--family rv1109 --firmware " + firmware,                   // no device
        "--family rv1109 --device 10.0.0.300 --firmware " + firmware,
        "--family rv1109 --device 127.0.0.1:70000 --firmware " + firmware,
        "--family nonesuch --device 127.0.0.1 --firmware " + firmware,
        "--family zynq --device 127.0.0.1:1 --zynq-key short --firmware " + firmware,
        "--family rv1109 --device-list " + Write("bad.txt", "127.0.0.1\nnot-an-address\n") +
            " --firmware " + firmware,
        "--family rv1109 --device-list " + Write("zero.txt", std::string("127.0.0.1\0evil\n", 15)) +
            " --firmware " + firmware,
    };
    for (const std::string& arguments : cases) {
        // The arguments go into the failure message to show which case failed.
        EXPECT_EQ(Capture(Upgrade(arguments)).status, 2) << arguments;
    }
    // One device twice in a list: refused, naming both lines.
    const CommandOutput twice = Capture(
        "(" +
        Upgrade("--family rv1109 --firmware " + firmware + " --device-list " +
                Write("twice.txt", "127.0.0.1:8080\n# again\n 127.0.0.1:8080\n127.0.0.1:8081\n")) +
        " 2>&1)");
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.text.find("twice.txt: lines 1 and 3 both name 127.0.0.1:8080"),
              std::string::npos)
        << twice.text;
}

// Duplicates are found by the endpoint a device resolves to, after the default port, and named
// by where they were written.
TEST_F(UpgradeCommandTest, OneDeviceNamedTwiceIsRefusedHoweverItIsWritten) {
    const std::string firmware = Write("twice.img", "12345");
    const struct {
        const char* name;
        const char* list;     // "" for none
        const char* options;  // besides the family, firmware and list
        const char* refusal;  // "LIST" stands for the list's path; "" when nothing is refused
    } cases[] = {
        {"the default port written out", "127.0.0.5\n127.0.0.5:80\n", "",
         "LIST: lines 1 and 2 both name 127.0.0.5:80"},
        {"blanks around one", "  127.0.0.5\t\n# again\n127.0.0.5 \n", "",
         "LIST: lines 1 and 3 both name 127.0.0.5:80"},
        {"a leading zero in the port", "127.0.0.5:8080\n127.0.0.5:08080\n", "",
         "LIST: lines 1 and 2 both name 127.0.0.5:8080"},
        {"the default from --port", "127.0.0.5:9000\n127.0.0.5\n", " --port 9000",
         "LIST: lines 1 and 2 both name 127.0.0.5:9000"},
        {"--device and a line", "127.0.0.6\n127.0.0.5:80\n", " --device 127.0.0.5",
         "--device 127.0.0.5 and LIST line 2 both name 127.0.0.5:80"},
        {"--device twice", "", " --device 127.0.0.5:80 --device 127.0.0.5",
         "--device 127.0.0.5:80 and --device 127.0.0.5 both name 127.0.0.5:80"},
        // Nothing listens on port 1: each ends in a connection error, none is refused.
        {"two ports of one address", "127.0.0.5:1\n127.0.0.5:2\n", "", ""},
    };
    // index gives each case its own list file, so no case reads a list written by another.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments = std::string("--family rv1109 --firmware ") + firmware + c.options;
        std::string refusal = c.refusal;
        // An empty list string means no --device-list at all: no file is written and the refusal
        // keeps no placeholder.
        if (*c.list != '\0') {
            const std::string list = Write("twice-" + std::to_string(++index) + ".txt", c.list);
            arguments += " --device-list " + list;
            const size_t at = refusal.find("LIST");
            // 4 is the length of "LIST"; only its first occurrence is replaced, which suffices
            // because each refusal names the list once.
            if (at != std::string::npos) refusal.replace(at, 4, list);
        }
        const CommandOutput out = Capture("(" + Upgrade(arguments) + " 2>&1)");
        // With no refusal expected, every device is tried, so the run ends in status 1 from the
        // failed connections and prints no duplicate message.
        if (refusal.empty()) {
            EXPECT_EQ(out.status, 1) << out.text;
            EXPECT_EQ(out.text.find("both name"), std::string::npos) << out.text;
            continue;
        }
        // A refusal exits 2 and appears as one line after the "kestrine upgrade: " prefix.
        EXPECT_EQ(out.status, 2) << out.text;
        EXPECT_NE(out.text.find("kestrine upgrade: " + refusal + "\n"), std::string::npos)
            << out.text;
        EXPECT_EQ(out.text.find("UPDATE_"), std::string::npos) << "nothing was started";
    }
}

// A USB device is the node its path leads to: a link to it names the same device.
TEST_F(UpgradeCommandTest, AUsbNodeAndALinkToItAreOneDevice) {
    // The node is an empty file made by Write, and the link points at it. The tool must refuse the
    // pair as one device, naming the node's own path as the one both lead to.
    const std::string firmware = Write("twice-usb.img", "12345");
    const std::string node = Write("hidraw-node", "");
    const std::string link = node + "-by-id";
    // Any leftover link at that path is removed first, because symlink fails when the name is
    // taken.
    unlink(link.c_str());
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    const std::string refusal = "--device " + node + " and --device " + link + " both name " +
                                node;
    const CommandOutput out = Capture("(" + Upgrade("--family hid --firmware " + firmware +
                                                    " --device " + node + " --device " + link) +
                                      " 2>&1)");
    EXPECT_EQ(out.status, 2) << out.text;
    EXPECT_NE(out.text.find("kestrine upgrade: " + refusal + "\n"), std::string::npos) << out.text;
}

}  // namespace
