/*
 * Tests the serial identity query in three ways: ParseSerialIdentity on hand-built answers,
 * QuerySerialIdentity against a SerialMcu simulator on a pseudo-terminal, and the kestrine-devsim
 * executable run as a child process. answerOf lays an answer out as four magic bytes, a byte that
 * must be 1, then a 4-byte serial and a 4-byte version, both big-endian. Name and model follow in
 * 16-byte zero-padded fields, 45 bytes in all. The simulator records how many identity requests it
 * understood and whether it entered its bootloader, and the query tests compare both with each
 * case.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "Kestrine/devices/SerialIdentity.h"
#include "SerialMcu.h"
#include "support/ChildProcess.h"

using kestrine::ParseSerialIdentity;
using kestrine::QuerySerialIdentity;
using kestrine::SerialIdentity;
using kestrine::devsim::SerialMcu;
using kestrine::devsim::SerialMcuFault;
using Bytes = std::vector<uint8_t>;

namespace {

// An answer as a device lays it out.
Bytes answerOf(Bytes magic, uint8_t one, Bytes serial, Bytes version, const std::string& name,
               const std::string& model) {
    Bytes out = magic;
    out.push_back(one);
    out.insert(out.end(), serial.begin(), serial.end());
    out.insert(out.end(), version.begin(), version.end());
    for (const std::string& text : {name, model}) {
        Bytes field(text.begin(), text.end());
        field.resize(16, 0);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

const Bytes kMagic = {0xFF, 0x3C, 0x5B, 0x05};

TEST(SerialIdentityTest, ReadsTheAnswerLayout) {
    // The serial prints in decimal and version v as (v / 100) % 256, (v / 10) % 10 and v % 10:
    // 1234 gives 12.3.4, and 4294967295 gives 42949672 % 256 = 40, so 40.9.5.
    const struct {
        const char* name;
        Bytes answer;
        bool ok;
        SerialIdentity identity;
    } cases[] = {
        {"typical",
         answerOf(kMagic, 1, {0, 0, 1, 0}, {0, 0, 0x04, 0xD2}, "KM-MCU", "MCU-100"),
         true,
         {"12.3.4", "KM-MCU", "MCU-100", "256"}},
        {"version 123",
         answerOf(kMagic, 1, {0, 0, 0, 7}, {0, 0, 0, 123}, "a", "b"),
         true,
         {"1.2.3", "a", "b", "7"}},
        // (v / 100) % 256 wraps: 25699 / 100 = 256.
        {"version wraps",
         answerOf(kMagic, 1, {0, 0, 0, 0}, {0, 0, 0x64, 0x63}, "", ""),
         true,
         {"0.9.9", "", "", "0"}},
        {"largest numbers",
         answerOf(kMagic, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, "", ""),
         true,
         {"40.9.5", "", "", "4294967295"}},
        // Sixteen characters fill the field without a zero: the next field is not read into it.
        {"full fields",
         answerOf(kMagic, 1, {0, 0, 0, 1}, {0, 0, 0, 0}, "ABCDEFGHIJKLMNOP", "0123456789abcdef"),
         true,
         {"0.0.0", "ABCDEFGHIJKLMNOP", "0123456789abcdef", "1"}},
        {"wrong magic",
         answerOf({0xFE, 0x3C, 0x5B, 0x05}, 1, {0, 0, 0, 1}, {0, 0, 0, 1}, "", ""),
         false,
         {}},
        {"last magic byte",
         answerOf({0xFF, 0x3C, 0x5B, 0x06}, 1, {0, 0, 0, 1}, {0, 0, 0, 1}, "", ""),
         false,
         {}},
        {"byte 4 is not 01", answerOf(kMagic, 2, {0, 0, 0, 1}, {0, 0, 0, 1}, "", ""), false, {}},
        {"empty", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialIdentity identity;
        ASSERT_EQ(ParseSerialIdentity(c.answer.data(), c.answer.size(), &identity), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(identity.version, c.identity.version);
        EXPECT_EQ(identity.name, c.identity.name);
        EXPECT_EQ(identity.model, c.identity.model);
        EXPECT_EQ(identity.serial, c.identity.serial);
    }
}

TEST(SerialIdentityTest, ATruncatedAnswerReadsAsZeroFilled) {
    const Bytes full =
        answerOf(kMagic, 1, {0x01, 0x02, 0x03, 0x04}, {0, 0, 0x30, 0x39}, "NAME", "MODEL");
    // Every prefix of 5 bytes or more parses the same as that prefix zero-padded to 255 bytes, so
    // missing bytes count as zero. A prefix shorter than 5 bytes lacks the magic or the byte after
    // it and fails.
    for (size_t size = 0; size <= full.size(); ++size) {
        SCOPED_TRACE(size);
        Bytes padded(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        padded.resize(255, 0);
        SerialIdentity cut;
        SerialIdentity whole;
        ASSERT_EQ(ParseSerialIdentity(full.data(), size, &cut), size >= 5);
        if (size < 5) continue;
        ASSERT_TRUE(ParseSerialIdentity(padded.data(), padded.size(), &whole));
        EXPECT_EQ(cut.version, whole.version);
        EXPECT_EQ(cut.name, whole.name);
        EXPECT_EQ(cut.model, whole.model);
        EXPECT_EQ(cut.serial, whole.serial);
    }
    // Beyond the buffer's 255 bytes nothing is read.
    Bytes longer = full;
    longer.resize(4096, 'x');
    SerialIdentity identity;
    ASSERT_TRUE(ParseSerialIdentity(longer.data(), longer.size(), &identity));
    // Serial bytes 01 02 03 04 read as 16909060, and version 0x3039 (12345) reads as 123.4.5.
    EXPECT_EQ(identity.serial, "16909060");
    EXPECT_EQ(identity.version, "123.4.5");
    EXPECT_EQ(identity.model, "MODEL");
    // A null buffer is refused even with a nonzero size.
    EXPECT_FALSE(ParseSerialIdentity(nullptr, 8, &identity));
}

// The query against a simulated device on a pseudo-terminal.
TEST(SerialIdentityTest, AsksAt9600ThenAt115200) {
    // app_baud 0 lets the device understand either speed. requests_understood counts the requests
    // the device decoded: the silent device shows 2, one per speed, and a device at 57600 shows
    // none.
    const struct {
        const char* name;
        uint32_t app_baud;
        SerialMcuFault fault;
        bool answered;
        bool parsed;
        int requests_understood;
        int delay_ms = 0;
    } cases[] = {
        {"any speed", 0, SerialMcuFault::None, true, true, 1},
        {"9600 only", 9600, SerialMcuFault::None, true, true, 1},
        // The request at 9600 arrives garbled; the second attempt finds it.
        {"115200 only", 115200, SerialMcuFault::None, true, true, 1},
        {"neither speed", 57600, SerialMcuFault::None, false, false, 0},
        {"silent", 0, SerialMcuFault::Silence, false, false, 2},
        {"wrong magic", 0, SerialMcuFault::WrongMagic, true, false, 1},
        // The first piece alone does not end the polls, nor does a late start.
        {"answer in two pieces", 0, SerialMcuFault::Split, true, true, 1},
        {"answer after 40 ms", 0, SerialMcuFault::None, true, true, 1, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialMcu::Options options;
        options.app_baud = c.app_baud;
        options.fault = c.fault;
        options.answer_delay = std::chrono::milliseconds(c.delay_ms);
        options.serial = 256;
        options.version = 1234;
        SerialMcu device(options);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;

        // The query returns the raw answer, or an empty string when none arrives, and parsing is
        // checked separately; that is why a wrong-magic device answers yet fails to parse.
        const std::string answer = QuerySerialIdentity(device.path());
        EXPECT_EQ(!answer.empty(), c.answered);
        SerialIdentity identity;
        EXPECT_EQ(ParseSerialIdentity(reinterpret_cast<const uint8_t*>(answer.data()),
                                      answer.size(), &identity),
                  c.parsed);
        if (c.parsed) {
            // 45 bytes is the full layout, so even a split answer comes back whole and without
            // extra bytes.
            EXPECT_EQ(answer.size(), 45u);
            EXPECT_EQ(identity.serial, "256");
            EXPECT_EQ(identity.version, "12.3.4");
            EXPECT_EQ(identity.name, "KM-MCU");
            EXPECT_EQ(identity.model, "MCU-100");
        }
        const SerialMcu::Record record = device.record();
        EXPECT_EQ(record.identity_requests, c.requests_understood);
        // No case may leave the device in its bootloader, since the query only asks for identity.
        EXPECT_FALSE(record.in_bootloader);
    }
}

}  // namespace

namespace {

// `kestrine-devsim mcu` as a person or the demo runs it: the port on its first line, a report of
// what it received on its last.
TEST(SerialIdentityTest, TheSimulatorExecutableServesItsPort) {
    // The flags --serial 77 and --version 105 must come back as "77" and "1.0.5".
    kestrine::test::ChildProcess mcu(std::string(KESTRINE_DEVSIM) +
                                     " mcu --baud 115200 --serial 77 --version 105 --seconds 60");
    const std::string ready = mcu.ReadLineContaining("mcu on ");
    ASSERT_NE(ready, "");
    // The path starts after the seven characters of "mcu on " and ends at the next space.
    const std::string path = ready.substr(7, ready.find(' ', 7) - 7);
    const std::string answer = QuerySerialIdentity(path);
    SerialIdentity identity;
    ASSERT_TRUE(ParseSerialIdentity(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(),
                                    &identity));
    EXPECT_EQ(identity.serial, "77");
    EXPECT_EQ(identity.version, "1.0.5");
    // SIGTERM must end the simulator with status 0, and its report must count the one query and no
    // switches.
    mcu.Signal(SIGTERM);
    EXPECT_EQ(mcu.Wait(), 0);
    EXPECT_NE(mcu.output().find("mcu stopped: 1 identity requests, 0 switches"), std::string::npos)
        << mcu.output();
}

}  // namespace

namespace {

// The device side handed over, as a umockdev tty's other end is: the descriptor stays ours.
TEST(SerialIdentityTest, TheSimulatorServesADescriptorItIsHanded) {
    int device_end = -1;
    int port_end = -1;
    char name[128] = {};
    // openpty gives a connected pair: the simulator serves device_end while the query opens the
    // port end by its name.
    ASSERT_EQ(openpty(&device_end, &port_end, name, nullptr, nullptr), 0);
    {
        SerialMcu::Options options;
        options.version = 7;
        SerialMcu device(options);
        std::string error;
        ASSERT_TRUE(device.StartOn(device_end, &error)) << error;
        const std::string answer = QuerySerialIdentity(name);
        SerialIdentity identity;
        ASSERT_TRUE(ParseSerialIdentity(reinterpret_cast<const uint8_t*>(answer.data()),
                                        answer.size(), &identity));
        EXPECT_EQ(identity.version, "0.0.7");
    }
    // close succeeds only if the descriptor is still open after SerialMcu was destroyed, showing
    // the simulator did not close what it was handed.
    EXPECT_EQ(close(device_end), 0);
    close(port_end);
}

}  // namespace
