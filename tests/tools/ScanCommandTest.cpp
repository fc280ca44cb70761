// `kestrine scan` against the lab: a private network of namespaces with simulated devices of
// every family, one of them on a foreign subnet, and an adapter without a gateway.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/NetNamespace.h"

using kestrine::test::RunCommand;

using kestrine::test::Capture;
using kestrine::test::CommandOutput;

namespace {

// One lab serves the whole suite; its name includes the process id so that concurrent runs do not
// collide.
class ScanCommandTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lab_ = "kscan" + std::to_string(getpid());
        ASSERT_EQ(RunCommand(std::string(KESTRINE_SOURCE_DIR) + "/scripts/lab up --name " + lab_ +
                             " --build " + KESTRINE_BUILD_DIR + " --seconds 120 >/dev/null"),
                  0);
    }
    // Output and status are ignored: the lab is torn down whether or not the tests passed.
    static void TearDownTestSuite() {
        RunCommand(std::string(KESTRINE_SOURCE_DIR) + "/scripts/lab down --name " + lab_ +
                   " >/dev/null 2>&1");
    }

    // Runs the tool in the lab's host namespace.
    static CommandOutput Scan(const std::string& args) {
        return Capture(std::string(KESTRINE_SOURCE_DIR) + "/scripts/lab exec --name " + lab_ +
                       " -- " + KESTRINE_TOOL + " scan " + args);
    }

    // A parse failure is recorded as a test failure and yields a null value, which iterates as
    // empty, so the caller's loops simply do nothing.
    static Json::Value Devices(const CommandOutput& out) {
        Json::Value devices;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(out.text, devices)) << out.text;
        return devices;
    }

    static std::string lab_;
};

std::string ScanCommandTest::lab_;

TEST_F(ScanCommandTest, FindsEveryFamilyOnceThroughTheAdaptersWithAGateway) {
    // Over two seconds every device answers two requests; each still gets one line.
    const CommandOutput out = Scan("--seconds 2.2 --json");
    EXPECT_EQ(out.status, 0);
    const Json::Value devices = Devices(out);
    std::map<std::string, int> per_family;
    std::set<std::string> macs;
    for (const Json::Value& device : devices) {
        ++per_family[device["family"].asString()];
        // insert returns false for a MAC already seen, so a device listed twice fails here.
        EXPECT_TRUE(macs.insert(device["mac"].asString()).second) << device.toStyledString();
        // rfind with position 0 is a prefix test: no device may have an address in adp3's subnet.
        EXPECT_NE(device["ip"].asString().rfind("10.77.3.", 0), 0u)
            << "adp3 has no gateway: " << device.toStyledString();
        // Every device is reported through exactly one adapter.
        EXPECT_EQ(device["adapters"].size(), 1u);
        // Vuzo268 answers name their service ports; the others carry none.
        if (device["family"].asString() == "vuzo268") {
            EXPECT_EQ(device["ports"].asString().rfind("http ", 0), 0u) << device.toStyledString();
        } else {
            EXPECT_FALSE(device.isMember("ports")) << device.toStyledString();
        }
    }
    // The exact count per family, 11 devices in all, also catches missing devices, which the
    // uniqueness check alone would not.
    EXPECT_EQ(per_family, (std::map<std::string, int>{{"rv1109", 3}, {"vuzo268", 5}, {"zynq", 3}}));

    bool foreign = false;
    for (const Json::Value& device : devices) {
        if (device["ip"].asString() == "192.168.200.10") {
            foreign = true;
            EXPECT_EQ(device["family"].asString(), "vuzo268");
            EXPECT_EQ(device["adapters"][0].asString(), "10.77.1.1");
        }
    }
    EXPECT_TRUE(foreign) << "the device on a foreign subnet answers by broadcast";
}

TEST_F(ScanCommandTest, OneFamilyAndTheTextTable) {
    const CommandOutput zynq = Scan("--family zynq --seconds 0.5 --json");
    EXPECT_EQ(zynq.status, 0);
    // Passes on an empty list as well; it only rules out other families.
    for (const Json::Value& device : Devices(zynq)) EXPECT_EQ(device["family"].asString(), "zynq");

    const CommandOutput table = Scan("--family rv1109 --seconds 0.5");
    EXPECT_EQ(table.status, 0);
    // The text table starts with its header row.
    EXPECT_EQ(table.text.rfind("FAMILY", 0), 0u) << table.text;
    EXPECT_NE(table.text.find("RV-SEG2-02"), std::string::npos) << "the multicast answer";
}

TEST_F(ScanCommandTest, AnInterfaceNamedIsSearchedEvenWithoutAGateway) {
    // adp3 has no gateway: only --interface sends a search from it.
    const CommandOutput out = Scan("--interface adp3 --seconds 0.5 --json");
    EXPECT_EQ(out.status, 0);
    const Json::Value devices = Devices(out);
    ASSERT_GT(devices.size(), 0u) << out.text;
    for (const Json::Value& device : devices) {
        EXPECT_EQ(device["ip"].asString().rfind("10.77.3.", 0), 0u) << device.toStyledString();
        // Named searches report the adapter's name as well as its address.
        EXPECT_EQ(device["adapter_names"][0].asString(), "adp3") << device.toStyledString();
    }
    const CommandOutput table = Scan("--interface adp3 --family zynq --seconds 0.5");
    EXPECT_NE(table.text.find("adp3 10.77.3.1"), std::string::npos) << table.text;
    // An interface that does not exist is an argument error, status 2.
    EXPECT_EQ(Scan("--interface nonesuch0 --seconds 0.2").status, 2);
}

TEST_F(ScanCommandTest, BadArgumentsAndNowhereToSearch) {
    // Run outside the lab: argument errors are rejected with status 2 before any network is
    // needed.
    EXPECT_EQ(Capture(std::string(KESTRINE_TOOL) + " scan --family nonesuch").status, 2);
    EXPECT_EQ(Capture(std::string(KESTRINE_TOOL) + " scan --seconds 0").status, 2);
    // A namespace without any adapter: nothing to search from.
    kestrine::test::NetNamespace empty("scan-empty");
    const CommandOutput out =
        Capture("ip netns exec " + empty.name() + " " + KESTRINE_TOOL + " scan --seconds 0.2");
    // Status 1, not 2: the arguments are valid but there is nothing to search from.
    EXPECT_EQ(out.status, 1);
}

// A Vuzo268 answer carries a 4-byte code, not the serial number: only the camera itself tells it,
// after a login. In the lab 10.77.1.31 serves its CGI interface (admin/admin); the other cameras
// refuse the connection, and the test makes 10.77.1.32 a camera that never answers.
TEST_F(ScanCommandTest, Vuzo268SerialsComeFromTheCamerasWithTheLoginAndNeverFromTheCode) {
    const CommandOutput table = Scan("--family vuzo268 --seconds 0.5");
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.text.find(" code VZ01 "), std::string::npos) << table.text;
    for (const Json::Value& device : Devices(Scan("--family vuzo268 --seconds 0.5 --json"))) {
        EXPECT_EQ(device["serial_source"].asString(), "only code") << device.toStyledString();
        // Compared as JSON values: serial carries the same value as only_code.
        EXPECT_EQ(device["serial"], device["only_code"]) << "as before: scripts read it";
        EXPECT_FALSE(device.isMember("serial_error"));
    }

    kestrine::test::ChildProcess silent(
        "ip netns exec " + lab_ + "-seg1 " + KESTRINE_BUILD_DIR +
        "/tools/devsim/kestrine-devsim vuzo268-cgi --bind 10.77.1.32 --port 80 --fault silence "
        "--seconds 60");
    ASSERT_NE(silent.ReadLineContaining("listening on"), "");
    // Unique per process inside the test temporary directory.
    const std::string password =
        ::testing::TempDir() + "kestrine-scan-password-" + std::to_string(getpid());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any scan reads it.
    std::ofstream(password) << "admin\n";
    const struct {
        const char* name;
        std::string options;
        const char* serial;  // of 10.77.1.31
        const char* source;
        const char* error;  // of 10.77.1.31, "" for none
    } cases[] = {
        {"the login from a file", "--user admin --password-file " + password, "VZSEG10001",
         "device", ""},
        {"a wrong password", "--user admin --password wrong", "VZ01", "only code",
         "refused (check the login)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The silent camera is given up on at the deadline; the others are not held up by it.
        const CommandOutput out =
            Scan("--family vuzo268 --seconds 0.5 --serial-seconds 3 --json " + c.options);
        EXPECT_EQ(out.status, 0) << out.text;
        const Json::Value devices = Devices(out);
        // All five cameras are still listed whether or not their serial was read.
        EXPECT_EQ(devices.size(), 5u) << out.text;
        for (const Json::Value& device : devices) {
            const std::string ip = device["ip"].asString();
            if (ip == "10.77.1.31") {
                EXPECT_EQ(device["serial"].asString(), c.serial);
                EXPECT_EQ(device["serial_source"].asString(), c.source);
                EXPECT_EQ(device["serial_error"].asString(), c.error);
            } else {
                EXPECT_EQ(device["serial_source"].asString(), "only code") << ip;
                EXPECT_EQ(device["serial"].asString(), "VZ01") << ip;
                // Prefix check on the error: "no answer" for the silent camera, "cannot connect: "
                // for the cameras that refuse.
                EXPECT_EQ(device["serial_error"].asString().rfind(
                              ip == "10.77.1.32" ? "no answer" : "cannot connect: ", 0),
                          0u)
                    << device.toStyledString();
            }
        }
    }
    const CommandOutput text =
        Scan("--family vuzo268 --seconds 0.5 --serial-seconds 0.5 --user admin --password-file " +
             password);
    EXPECT_NE(text.text.find(" VZSEG10001 "), std::string::npos) << text.text;
    // In the text table a serial that could not be read shows as "-" with the reason in
    // parentheses.
    EXPECT_NE(text.text.find(" - (no answer in time) "), std::string::npos) << text.text;
    EXPECT_NE(text.text.find(" - (cannot connect) "), std::string::npos) << text.text;
    // The last check below needs no file.
    std::remove(password.c_str());

    // No terminal to ask the password on: refused before searching.
    EXPECT_EQ(Scan("--family vuzo268 --seconds 0.2 --user admin </dev/null").status, 2);
}

// The README's `set` examples, run as written against the lab (only the lab's name and the
// tool's path are put in).
TEST_F(ScanCommandTest, TheReadmeSetExamplesRunAgainstTheLab) {
    std::ifstream readme(std::string(KESTRINE_SOURCE_DIR) + "/README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)),
                           std::istreambuf_iterator<char>());
    // The line that defines k in the README; the examples follow it up to the closing code fence.
    const std::string marker = "k=\"scripts/lab exec -- build/tools/kestrine/kestrine\"\n";
    const size_t start = text.find(marker);
    ASSERT_NE(start, std::string::npos) << "the README's set examples";
    const size_t end = text.find("```", start);
    ASSERT_NE(end, std::string::npos);
    // Takes only the text after the marker, so the script below can define k with the lab's name
    // and the tool's path instead.
    const std::string examples = text.substr(start + marker.size(), end - start - marker.size());
    // At least five '$' characters, so an extract cut nearly empty does not pass by running
    // nothing.
    EXPECT_GE(std::count(examples.begin(), examples.end(), '$'), 5) << examples;

    const std::string script =
        ::testing::TempDir() + "kestrine-readme-set-" + std::to_string(getpid()) + ".sh";
    // set -e stops at the first failing example, so a zero status means every example ran and
    // succeeded.
    std::ofstream(script) << "set -e\nk=\"" << KESTRINE_SOURCE_DIR << "/scripts/lab exec --name "
                          << lab_ << " -- " << KESTRINE_TOOL << "\"\n"
                          << examples;
    // Only standard output is captured; the expected lines come from there.
    const CommandOutput out = Capture("bash " + script);
    std::remove(script.c_str());
    EXPECT_EQ(out.status, 0) << out.text;
    // One expected result per device family and operation in the examples.
    for (const char* line :
         {"10.77.1.11 ip: ok\n", "10.77.1.21 info: ok", "10.77.1.31 ip: ok\n",
          "10.77.1.31 query: ok, serial VZSEG10001", "10.77.1.31 telnet: ok\n"}) {
        EXPECT_NE(out.text.find(line), std::string::npos) << line << " in " << out.text;
    }
}

}  // namespace
