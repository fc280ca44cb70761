// `kestrine usb list` and `kestrine upgrade --family hid|serial` run as a person would, inside
// `kestrine-devsim usb`, which shows them simulated devices on a fake /sys and /dev.

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/Command.h"

using kestrine::test::Capture;
using kestrine::test::CommandOutput;

namespace {

const std::string kTool = KESTRINE_TOOL;

std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path =
        ::testing::TempDir() + "kestrine-usb-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The lab with `devices`, the tool run in it with `arguments`; the lab's verdict on the firmware
// each device received is part of the status, and its report of the devices (on standard error)
// follows the tool's output when asked for.
CommandOutput InLab(const std::string& devices, const std::string& arguments,
                    const std::string& firmware = "", bool lab_report = false) {
    std::string command = std::string(KESTRINE_DEVSIM) + " usb " + devices;
    if (!firmware.empty()) command += " --firmware " + firmware;
    command += " -- " + kTool + " " + arguments;
    return Capture(lab_report ? "{ " + command + " 2>&1; }" : command);
}

TEST(UsbCommandTest, ListsTheDevicesThatAnswer) {
    const CommandOutput out = InLab("hid hid:no-serial mcu mcu:silence", "usb list --json");
    ASSERT_EQ(out.status, 0) << out.text;
    Json::Value devices;
    ASSERT_TRUE(Json::Reader().parse(out.text, devices)) << out.text;
    ASSERT_EQ(devices.size(), 2u) << out.text;
    EXPECT_EQ(devices[0]["kind"].asString(), "hid");
    EXPECT_EQ(devices[0]["path"].asString(), "/dev/hidraw0");
    EXPECT_EQ(devices[0]["version"].asString(), "1.2");
    EXPECT_EQ(devices[1]["kind"].asString(), "serial");
    EXPECT_EQ(devices[1]["path"].asString(), "/dev/ttyUSB0");
    EXPECT_EQ(devices[1]["version"].asString(), "1.2.3");

    const CommandOutput table = InLab("mcu", "usb list");
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.text.substr(0, table.text.find('\n')),
              "KIND    NAME    MODEL    VERSION  SERIAL    PATH");

    const CommandOutput none = InLab("", "usb list");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.text, "no USB devices found\n");
}

// A camera is listed twice: through its video node, and through libusb without a path.
TEST(UsbCommandTest, ListsTheCamerasBothWays) {
    const CommandOutput out = InLab("uvc hid uvc:no-unit", "usb list --json");
    ASSERT_EQ(out.status, 0) << out.text;
    Json::Value devices;
    ASSERT_TRUE(Json::Reader().parse(out.text, devices)) << out.text;
    ASSERT_EQ(devices.size(), 5u) << out.text;
    EXPECT_EQ(devices[0]["kind"].asString(), "hid");
    const struct {
        const char* path;
        const char* name;
        const char* serial;
    } expected[] = {
        {"/dev/video0", "Kestrine UVC Camera", "UVC2024000011"},
        {"/dev/video2", "Kestrine UVC Camera", ""},
        {"", "UVC Camera", ""},  // libusb's order, sorted here by serial
        {"", "UVC Camera", "UVC2024000011"},
    };
    std::vector<Json::Value> found;
    for (Json::ArrayIndex i = 1; i < devices.size(); ++i) found.push_back(devices[i]);
    std::sort(found.begin() + 2, found.end(), [](const Json::Value& a, const Json::Value& b) {
        return a["serial"].asString() < b["serial"].asString();
    });
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i]["kind"].asString(), "uvc");
        EXPECT_EQ(found[i]["path"].asString(), expected[i].path);
        EXPECT_EQ(found[i]["name"].asString(), expected[i].name);
        EXPECT_EQ(found[i]["serial"].asString(), expected[i].serial);
    }
    EXPECT_EQ(Capture(std::string(KESTRINE_DEVSIM) + " usb uvc:melted -- true").status, 2);
}

// Several devices of each kind, each slow to answer: every one is listed once with its own
// identity (a camera once each way), and the lab counts the answers the listing waited for.
TEST(UsbCommandTest, ListsEveryDeviceOfSeveralOfEachKind) {
    const std::string devices = "hid mcu uvc hid mcu uvc hid mcu";
    const std::string report = Write("report", "");
    // The lab reports on its standard error, which Capture drops.
    const CommandOutput out =
        Capture("{ " + std::string(KESTRINE_DEVSIM) + " usb --answer-delay 20 " + devices + " -- " +
                kTool + " usb list --json 2>" + report + "; }");
    ASSERT_EQ(out.status, 0) << out.text;
    std::ifstream file(report);
    const std::string lab((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(report.c_str());
    // One identity answer per HID device and MCU, three answers per camera each way.
    EXPECT_NE(lab.find("answers: 18, each after 20 ms: 360 ms in all\n"), std::string::npos) << lab;

    Json::Value listed;
    ASSERT_TRUE(Json::Reader().parse(out.text, listed)) << out.text;
    std::multiset<std::string> found;
    for (const Json::Value& device : listed) {
        found.insert(device["kind"].asString() + " " + device["serial"].asString() + " " +
                     (device["path"].asString().empty() ? "-" : "path"));
    }
    // The lab numbers its devices from 1 in the order given.
    const std::multiset<std::string> expected = {"hid HID2024000011 path", "hid HID2024000014 path",
                                                 "hid HID2024000017 path", "serial 20240002 path",
                                                 "serial 20240005 path",   "serial 20240008 path",
                                                 "uvc UVC2024000013 path", "uvc UVC2024000016 path",
                                                 "uvc UVC2024000013 -",    "uvc UVC2024000016 -"};
    EXPECT_EQ(found, expected) << out.text;
}

// The serial number written is read back by the next listing, in the same lab.
TEST(UsbCommandTest, SetsACamerasSerialNumber) {
    const CommandOutput out =
        Capture(std::string(KESTRINE_DEVSIM) + " usb uvc -- sh -c '" + kTool +
                " usb set-serial /dev/video0 SN-NEW-0001 && " + kTool + " usb list --json'");
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.substr(0, out.text.find('\n')), "/dev/video0: serial number SN-NEW-0001");
    Json::Value devices;
    ASSERT_TRUE(Json::Reader().parse(out.text.substr(out.text.find('\n') + 1), devices));
    ASSERT_EQ(devices.size(), 2u) << out.text;
    EXPECT_EQ(devices[0]["serial"].asString(), "SN-NEW-0001");
    EXPECT_EQ(devices[1]["serial"].asString(), "SN-NEW-0001");

    const struct {
        const char* devices;
        const char* arguments;
        int status;
    } failures[] = {
        {"uvc", "usb set-serial /dev/VIDEO0 SN1", 1},
        {"uvc:stall", "usb set-serial /dev/video0 SN1", 1},
        {"uvc", "usb set-serial /dev/video0 123456789012345678901234567890123", 2},
        {"uvc", "usb set-serial /dev/video0", 2},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.arguments);
        EXPECT_EQ(InLab(f.devices, f.arguments).status, f.status);
    }
}

// The simulated camera checked by a V4L2 client that is not ours.
TEST(UsbCommandTest, TheSimulatedCameraSatisfiesV4l2Ctl) {
    if (Capture("command -v v4l2-ctl").status != 0) {
        GTEST_SKIP() << "v4l2-ctl is not installed (scripts/bootstrap installs v4l-utils)";
    }
    const std::string ctl = "v4l2-ctl -d /dev/video0 ";
    const CommandOutput out = Capture(
        std::string(KESTRINE_DEVSIM) + " usb uvc -- sh -c '" + ctl +
        "-c brightness=20,pan_absolute=5000 && " + ctl + "-C brightness -C pan_absolute && " + ctl +
        "--set-fmt-video=width=1280,height=720,pixelformat=MJPG -p 15 && " + ctl + "-V -P'");
    ASSERT_EQ(out.status, 0) << out.text;
    for (const char* expected :
         {"brightness: 20\n", "pan_absolute: 3600\n", "Width/Height      : 1280/720", "'MJPG'",
          "Frames per second: 15.000 (15/1)"}) {
        EXPECT_NE(out.text.find(expected), std::string::npos) << expected << "\n" << out.text;
    }
}

// kestrine camera --uvc: the same camera interface as ONVIF cameras, on the simulated camera.
TEST(UsbCommandTest, ControlsACameraThroughTheCameraCommand) {
    const std::string camera = kTool + " camera --uvc /dev/video0 ";
    const CommandOutput out = Capture(
        std::string(KESTRINE_DEVSIM) + " usb uvc -- sh -c '" + camera +
        "imaging set --brightness 20 && " + camera + "imaging get --json && " + camera +
        "ptz absolute exposure -6 && " + camera + "ptz absolute pan 7000 && " + camera +
        "ptz get --json && " + camera +
        "encoder set --encoding jpeg --width 1920 --height 1080 --frame-rate 15 && " + camera +
        "encoder get --json'");
    ASSERT_EQ(out.status, 0) << out.text;
    // The JSON documents printed after the "ok" lines, one each.
    std::vector<Json::Value> documents;
    size_t at = 0;
    while ((at = out.text.find("\n{", at)) != std::string::npos) {
        const size_t end = out.text.find("\n}", at);
        ASSERT_NE(end, std::string::npos) << out.text;
        Json::Value document;
        ASSERT_TRUE(Json::Reader().parse(out.text.substr(at + 1, end + 1 - at), document));
        documents.push_back(document);
        at = end;
    }
    ASSERT_EQ(documents.size(), 3u) << out.text;
    EXPECT_EQ(documents[0]["brightness"].asDouble(), 20.0);
    EXPECT_EQ(documents[1]["exposure"].asInt(), -6);
    EXPECT_EQ(documents[1]["pan"].asInt(), 7200);  // the camera's step is 3600
    EXPECT_EQ(documents[2]["encoding"].asString(), "jpeg");
    EXPECT_EQ(documents[2]["width"].asInt(), 1920);
    EXPECT_EQ(documents[2]["frame_rate"].asInt(), 15);

    const struct {
        const char* arguments;
        int status;
    } failures[] = {
        {"camera --uvc /dev/VIDEO0 home", 1},
        {"camera --uvc /dev/video0 imaging set --brightness 500", 1},  // kept at 64
        {"camera --uvc /dev/video0 preset goto 1", 2},
        {"camera --uvc /dev/video0 encoder set --encoding h264", 2},
        {"camera --uvc /dev/video0 ptz absolute roll 1", 2},
        {"camera --address http://127.0.0.1:9/onvif ptz get", 2},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.arguments);
        EXPECT_EQ(InLab("uvc", f.arguments).status, f.status);
    }
}

// Cameras switched to storage mode take the image from their volumes, several at once; a
// camera whose volume never comes, never goes, or goes before the trigger is a failure, said as
// one. The lab's own line tells what each camera's volume did.
TEST(UsbCommandTest, UpgradesCamerasThroughTheirVolumes) {
    const std::string image = std::string("\0\0\0\x0e", 4) + "MainHeader,1,2" +
                              std::string(40000, 'u');
    const std::string firmware = Write("uvc.img", image);
    const std::string taken = "40018 firmware bytes, verified";
    const std::string device_error =
        "UPDATE_DEVICE_ERROR (-7)\n  the camera refused the service command, or presented no "
        "storage volume";
    const std::string failed =
        "UPDATE_FAILED (-1)\n  the firmware could not be written to the camera's volume, or the "
        "camera kept the volume (it did not take the firmware)";
    const struct {
        const char* devices;
        const char* targets;
        // The camera that drops its volume does so half a second after presenting it: the
        // upgrade's search for the volume is made to last longer.
        const char* pause_scale;
        int status;
        std::vector<std::string> expected;
    } cases[] = {
        {"uvc uvc", "--device /dev/video0 --device /dev/video2", "0.01", 0,
         {"/dev/video0: UPDATE_SUCCESS (0)\n  the device took the firmware",
          "/dev/video2: UPDATE_SUCCESS (0)", "uvc volume sdb1: " + taken,
          "uvc volume sdc1: " + taken}},
        {"uvc:stall", "--device /dev/video0", "0.01", 1, {"/dev/video0: " + device_error}},
        {"uvc:no-volume", "--device /dev/video0", "0.01", 1,
         {"/dev/video0: " + device_error, "uvc volume sdb1: never presented"}},
        {"uvc:keeps-volume", "--device /dev/video0", "0.01", 1,
         {"/dev/video0: " + failed, "uvc volume sdb1: still presented, no firmware taken"}},
        // Whether the upgrade saw that volume before it went (UPDATE_FAILED) or not at all
        // (UPDATE_DEVICE_ERROR) depends on how busy the machine is; either way it fails.
        {"uvc:drops-volume", "--device /dev/video0", "0.1", 1,
         {"/dev/video0: UPDATE_", "uvc volume sdb1: withdrawn before any trigger"}},
        // Each upgrade waits for the volume it wrote to, whichever camera's it was given in
        // turn: the camera that keeps its volume fails one upgrade. Whether the other one
        // succeeds depends on which volumes were there when each upgrade took its turn (both
        // may be sent to the same one); the count check below keeps either outcome honest.
        {"uvc uvc:keeps-volume", "--device /dev/video0 --device /dev/video2", "0.01", 1,
         {": UPDATE_FAILED (-1)", "uvc volume sdc1: still presented, no firmware taken"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        const CommandOutput out =
            InLab(c.devices,
                  std::string("upgrade --family uvc --pause-scale ") + c.pause_scale +
                      " --firmware " + firmware + " " + c.targets,
                  firmware, true);
        EXPECT_EQ(out.status, c.status) << out.text;
        for (const std::string& expected : c.expected) {
            EXPECT_NE(out.text.find(expected), std::string::npos) << expected << "\n" << out.text;
        }
        // A success for every volume that, by the camera's account, took the image; no other.
        EXPECT_EQ(Occurrences(out.text, "UPDATE_SUCCESS (0)"), Occurrences(out.text, taken))
            << out.text;
    }
}

TEST(UsbCommandTest, UpgradesEndWithTheirStatus) {
    const std::string firmware = Write("fw.img", std::string(70000, 'k'));
    const struct {
        const char* name;
        const char* devices;
        const char* arguments;
        int status;
        const char* result;
    } cases[] = {
        {"hid", "hid", "--family hid --device /dev/hidraw0", 0, "UPDATE_SUCCESS (0)"},
        {"serial", "mcu", "--family serial --device /dev/ttyUSB0", 0, "UPDATE_SUCCESS (0)"},
        {"hid that never answers", "hid:silent-upgrade", "--family hid --device /dev/hidraw0", 1,
         "UPDATE_FAILED (-1)"},
        {"serial packet refused", "mcu:nak", "--family serial --device /dev/ttyUSB0", 1,
         "UPDATE_FAILED (-1)"},
        {"no such port", "", "--family serial --device /dev/ttyUSB7", 1,
         "UPDATE_DEVICE_ERROR (-7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandOutput out =
            InLab(c.devices,
                  std::string("upgrade --pause-scale 0.2 --firmware ") + firmware + " " +
                      c.arguments,
                  firmware);
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.result), std::string::npos) << out.text;
    }
}

// The lab checks what the devices received against the image it was told to expect, so a
// success reported for the wrong file does not pass.
TEST(UsbCommandTest, TheLabTellsAnotherFirmware) {
    const std::string expected = Write("expected.img", std::string(3000, 'e'));
    const std::string other = Write("other.img", std::string(3000, 'o'));
    for (const char* device : {"hid --family hid --device /dev/hidraw0",
                               "mcu --family serial --device /dev/ttyUSB0"}) {
        SCOPED_TRACE(device);
        const std::string text = device;
        const size_t split = text.find(' ');
        const CommandOutput out =
            InLab(text.substr(0, split),
                  "upgrade --pause-scale 0.2 --firmware " + other + text.substr(split), expected);
        EXPECT_EQ(out.status, 1) << out.text;
        EXPECT_NE(out.text.find("UPDATE_SUCCESS (0)"), std::string::npos) << out.text;
    }
}

TEST(UsbCommandTest, UsageErrors) {
    const std::string firmware = Write("usage.img", std::string(600, 'k'));
    EXPECT_EQ(Capture(kTool + " upgrade --family hid --device hidraw0 --firmware " + firmware)
                  .status,
              2);
    EXPECT_EQ(Capture(std::string(KESTRINE_DEVSIM) + " usb gizmo -- true").status, 2);
    EXPECT_EQ(Capture(std::string(KESTRINE_DEVSIM) + " usb hid").status, 2);
}

}  // namespace
