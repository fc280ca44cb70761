/*
 * Checks the HID upgrade reports byte for byte against hand-built vectors: bare and upgrade
 * requests, the data header that FillHeader writes in place, whether an answer counts as a
 * success, and the progress read from an answer's JSON body. The helper answer() builds device
 * reports in the layout the parser reads, so most cases differ only in command, status word, body
 * or report size. Progress is expected as a percentage, as 100 when UpdateStatus is 2, or as -1
 * when nothing usable is there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrine/upgrade/HIDReports.h"

using kestrine::HIDReports;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies the text's characters as raw bytes, with no terminating NUL.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A report as the device sends it: header, status word, body, zero-padded to `size`.
Bytes answer(uint32_t command, const Bytes& status, const std::string& body, size_t size = 1024) {
    // Unlike the requests, an answer has no leading zero byte, so its header is 12 bytes and the
    // status word sits at offsets 12 to 15.
    Bytes out = {'F', 'D', 'T', 'H'};
    // The command goes out least significant byte first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(command >> (8 * i)));
    // The length counts the 4-byte status word as well as the body; an empty body gives 4.
    const size_t length = body.size() + 4;
    // Low byte first, then high byte: a body of 119 bytes gives 123, then 0.
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    // These two bytes sit where FillHeader puts the flag and the zero after it in a request.
    out.push_back(1);
    out.push_back(0);
    out.insert(out.end(), status.begin(), status.end());
    out.insert(out.end(), body.begin(), body.end());
    // Pads with zeros, or cuts the report short: a size of 16 keeps just the header and the
    // status, and 15 drops the status's last byte.
    out.resize(size, 0);
    return out;
}

// An all-zero status word, the only one the success cases accept.
const Bytes kOk = {0, 0, 0, 0};

// Each bare request is a zero byte, "FDTH", the four command bytes, two length bytes and two more
// bytes, 13 in all.
TEST(HIDReportsTest, BareRequestsAreThirteenBytes) {
    const struct {
        uint32_t command;
        Bytes expected;
    } cases[] = {
        {HIDReports::kProgressRequest,
         {0x00, 'F', 'D', 'T', 'H', 0xB7, 0x5E, 0x62, 0x02, 0x0C, 0x00, 0x01, 0x00}},
        {HIDReports::kRebootRequest,
         {0x00, 'F', 'D', 'T', 'H', 0x3E, 0x5E, 0x62, 0x02, 0x0C, 0x00, 0x01, 0x00}},
        {HIDReports::kIdentityRequest,
         {0x00, 'F', 'D', 'T', 'H', 0x5D, 0x5E, 0x62, 0x02, 0x0C, 0x00, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(HIDReports::Request(c.command), c.expected);
    }
}

TEST(HIDReportsTest, UpgradeRequestAnnouncesTheSizeWithItsNul) {
    const std::string text = "{\n\t\"FileType\":\t2,\n\t\"FileSize\":\t1048577\n}";
    // The text is 40 characters, so the length byte below is 41: the request sends the text with
    // its terminating NUL.
    EXPECT_EQ(HIDReports::UpgradeRequestText(1048577), text);
    Bytes expected = {0x00, 'F',  'D',  'T',  'H',
                      0x70, 0xC7, 0xC9, 0x01, static_cast<uint8_t>(text.size() + 1),
                      0x00, 0x01, 0x00};
    const Bytes body = bytes(text);
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back(0);
    EXPECT_EQ(HIDReports::UpgradeRequest(1048577), expected);
}

TEST(HIDReportsTest, DataHeaderCarriesLengthAndFlag) {
    const struct {
        uint16_t length;
        uint8_t flag;
        Bytes expected;
    } cases[] = {
        {1012, 0, {0x00, 'F', 'D', 'T', 'H', 0xBC, 0x0B, 0x00, 0x00, 0xF4, 0x03, 0x00, 0x00}},
        {144, 1, {0x00, 'F', 'D', 'T', 'H', 0xBC, 0x0B, 0x00, 0x00, 0x90, 0x00, 0x01, 0x00}},
        {1, 1, {0x00, 'F', 'D', 'T', 'H', 0xBC, 0x0B, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Prefilled with 0xAA, so a byte that FillHeader leaves unwritten shows up as a mismatch.
        Bytes report(13, 0xAA);
        // The length goes least significant byte first: 1012 becomes F4 03 and 144 becomes 90 00;
        // the flag lands in byte 11.
        HIDReports::FillHeader(report.data(), HIDReports::kData, c.length, c.flag);
        EXPECT_EQ(report, c.expected);
    }
}

// A success needs the expected command and a status word of four zero bytes; a report too short to
// hold the whole status, or an empty one, is rejected.
TEST(HIDReportsTest, AnswersAreAcceptedOnTheirCommandAndAZeroStatus) {
    const struct {
        const char* what;
        Bytes report;
        uint32_t command;
        bool accepted;
    } cases[] = {
        {"upgrade answer", answer(HIDReports::kUpgradeAnswer, kOk, ""), HIDReports::kUpgradeAnswer,
         true},
        {"reboot answer", answer(HIDReports::kRebootAnswer, kOk, "", 16), HIDReports::kRebootAnswer,
         true},
        {"failure status", answer(HIDReports::kUpgradeAnswer, {0, 0, 1, 0}, ""),
         HIDReports::kUpgradeAnswer, false},
        {"other command", answer(HIDReports::kProgressAnswer, kOk, ""), HIDReports::kUpgradeAnswer,
         false},
        {"cut before the status", answer(HIDReports::kRebootAnswer, kOk, "", 15),
         HIDReports::kRebootAnswer, false},
        {"empty", Bytes(), HIDReports::kRebootAnswer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HIDReports::IsSuccess(c.report.data(), c.report.size(), c.command), c.accepted);
    }
}

// A non-zero status is -1 only on a progress answer; a negative, non-numeric or overflowing (2^32)
// Progress is -1; a fraction is truncated; UpdateStatus 2 gives 100; an object with neither member
// gives 0.
TEST(HIDReportsTest, ProgressAnswers) {
    const uint32_t progress = HIDReports::kProgressAnswer;
    const struct {
        const char* what;
        Bytes report;
        int expected;
    } cases[] = {
        {"progress", answer(progress, kOk, R"({"UpdateStatus":1,"Progress":40})"), 40},
        {"written whatever the progress says",
         answer(progress, kOk, R"({"UpdateStatus":2,"Progress":7})"), 100},
        {"status 2 without progress", answer(progress, kOk, R"({"UpdateStatus":2})"), 100},
        {"no members", answer(progress, kOk, "{}"), 0},
        {"failure status", answer(progress, {1, 0, 0, 0}, R"({"Progress":40})"), -1},
        {"negative", answer(progress, kOk, R"({"UpdateStatus":2,"Progress":-1})"), -1},
        {"not JSON", answer(progress, kOk, "{ Progress: 40"), -1},
        {"no JSON at all", answer(progress, kOk, ""), -1},
        {"JSON not an object", answer(progress, kOk, "[40]"), -1},
        {"progress as text", answer(progress, kOk, R"({"Progress":"40"})"), -1},
        {"progress with a fraction", answer(progress, kOk, R"({"Progress":40.9})"), 40},
        {"progress out of range", answer(progress, kOk, R"({"Progress":4294967296})"), -1},
        // The device's acknowledgement of a block may carry another command; its JSON counts.
        {"other command", answer(HIDReports::kUpgradeAnswer, {9, 9, 9, 9}, R"({"Progress":5})"), 5},
        {"bare JSON", bytes(R"(xx{"Progress":12})"), 12},
        {"cut to 256 bytes", answer(progress, kOk, R"({"Progress":50})", 256), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HIDReports::Progress(c.report.data(), c.report.size()), c.expected);
    }
}

TEST(HIDReportsTest, JsonIsLookedForPastTheHeader) {
    // A body of 119 bytes makes the length field 7B 00, which reads '{'.
    std::string body = R"({"UpdateStatus":1,"Progress":33,"Note":")";
    // Fills with 'x' so that the prefix, the padding and the closing quote and brace (2 bytes) add
    // up to exactly 119.
    body += std::string(119 - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), 119u);
    const Bytes report = answer(HIDReports::kProgressAnswer, kOk, body);
    ASSERT_EQ(report[8], '{');
    // 16 is the 12-byte header plus the 4-byte status: the search must not stop at the '{' in the
    // length field at offset 8.
    EXPECT_EQ(HIDReports::JsonStart(report.data(), report.size()), 16u);
    EXPECT_EQ(HIDReports::Progress(report.data(), report.size()), 33);
}

TEST(HIDReportsTest, DeepNestingIsNoAnswer) {
    // 1008 bytes fill the 1024-byte report right after the 16 bytes of header and status; nesting
    // this deep must yield -1 both inside an answer and as bare text.
    const Bytes report = answer(HIDReports::kProgressAnswer, kOk, std::string(1008, '['));
    EXPECT_EQ(HIDReports::Progress(report.data(), report.size()), -1);
    const Bytes objects = bytes(std::string(1008, '{'));
    EXPECT_EQ(HIDReports::Progress(objects.data(), objects.size()), -1);
}

}  // namespace
