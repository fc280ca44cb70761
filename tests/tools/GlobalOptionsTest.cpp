// The tool's global options, through the tool itself.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::CommandOutput;
using kestrine::test::SimulatorProcess;

namespace {

// Logging to a folder changes nothing about how the command's own relative paths resolve: the
// firmware and the device list are read from where the tool was started, never from the log
// folder, which holds a decoy of each.
TEST(GlobalOptionsTest, LogDirLeavesRelativePathsWhereTheyWere) {
    const std::string root = ::testing::TempDir() + "kestrine-logdir-" + std::to_string(getpid());
    const std::string work = root + "/work";
    const std::string logs = root + "/logs";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    SimulatorProcess device(KESTRINE_DEVSIM, "rv1109-upgrade");
    ASSERT_GT(device.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(device.port());
    std::ofstream(work + "/fw.img") << std::string(6000, 'f');
    std::ofstream(work + "/devices.txt") << address << "\n";
    std::ofstream(logs + "/devices.txt") << "127.0.0.1:1\n";
    std::ofstream(logs + "/decoy.img") << std::string(6000, 'd');

    const auto upgrade = [&](const std::string& firmware) {
        return Capture("(cd " + work + " && " + KESTRINE_TOOL + " -v --log-dir ../logs upgrade " +
                       "--family rv1109 --user admin --password admin --pause-scale 0 " +
                       "--device-list devices.txt --firmware " + firmware + " 2>&1)");
    };
    const CommandOutput found = upgrade("fw.img");
    EXPECT_EQ(found.status, 0) << found.text;
    EXPECT_NE(found.text.find(address + ": UPDATE_SUCCESS (0)"), std::string::npos) << found.text;

    const CommandOutput missing = upgrade("decoy.img");
    EXPECT_EQ(missing.status, 2) << missing.text;
    EXPECT_NE(missing.text.find("firmware decoy.img: No such file or directory"), std::string::npos)
        << "the decoy in the log folder is not taken: " << missing.text;

    // The debug records of -v were written there, and nothing beside the firmware.
    DIR* folder = opendir((logs + "/log").c_str());
    ASSERT_NE(folder, nullptr) << "the log files go under DIR/log";
    size_t files = 0;
    while (const dirent* entry = readdir(folder)) files += entry->d_name[0] != '.';
    closedir(folder);
    EXPECT_GT(files, 0u);
    struct stat beside {};
    EXPECT_NE(stat((work + "/log").c_str(), &beside), 0);
}

// The library's records and low-level diagnostics stay off standard error unless -v asks for
// them; even then, off a terminal, glog adds no colours.
TEST(GlobalOptionsTest, LibraryDiagnosticsOnlyWithVerbose) {
    SimulatorProcess device(KESTRINE_DEVSIM, "zynq-settings");
    ASSERT_GT(device.port(), 0);
    const std::string set = " set info --family zynq --device 127.0.0.1 --port " +
                            std::to_string(device.port()) + " 2>&1 >/dev/null)";
    const CommandOutput quiet = Capture(std::string("(") + KESTRINE_TOOL + set);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.text, "") << "standard error of a plain run";

    const CommandOutput verbose = Capture(std::string("(") + KESTRINE_TOOL + " -v" + set);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.text.find("BEV_EVENT_CONNECTED"), std::string::npos) << verbose.text;
    EXPECT_NE(verbose.text.find("connnect server 127.0.0.1"), std::string::npos) << verbose.text;
    EXPECT_EQ(verbose.text.find("before InitGoogleLogging"), std::string::npos) << verbose.text;
    EXPECT_EQ(verbose.text.find('\x1b'), std::string::npos) << "no colours off a terminal";
}

// Bash completion offers the commands, and each command's options as its help lists them.
TEST(GlobalOptionsTest, BashCompletionFollowsTheHelp) {
    // The words typed so far come in WORDS; the last one is being completed.
    const auto complete = [](const std::string& words) {
        return Capture("WORDS='" + words + "' bash -c 'source " + KESTRINE_SOURCE_DIR +
                       "/tools/kestrine/kestrine.bash-completion; COMP_WORDS=(" + KESTRINE_TOOL +
                       " $WORDS); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kestrine; " +
                       "echo \"${COMPREPLY[*]}\"'")
            .text;
    };
    EXPECT_EQ(complete("up"), "upgrade\n");
    EXPECT_EQ(complete("set --password"), "--password --password-file\n");
}

}  // namespace
