/*
 * Checks Vuzo268UpgradeFrames, which builds request frames and reads fields out of answer
 * payloads. A request frame is a 16-byte header (magic, command, zero, payload length, all
 * big-endian) followed by a fixed-size payload. The expected bytes are written out with Hex and
 * placed at offsets with Layout. The answer readers must refuse payloads too short for their
 * fields, and must otherwise read the fields in their own byte orders.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrine/upgrade/Vuzo268UpgradeFrames.h"
#include "devsim/ByteLayout.h"

using Frames = kestrine::Vuzo268UpgradeFrames;
using kestrine::test::Hex;
using kestrine::test::Layout;
using kestrine::test::Text;
using Bytes = std::vector<uint8_t>;

namespace {

// Appends tail to a copy of head.
Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(Vuzo268UpgradeFramesTest, RequestsAreExactBytes) {
    // The login payload is 68 bytes (0x44 in the header), with the user name at offset 0 and the
    // password at offset 32.
    const Bytes login_payload = Layout(68, {{0, Text("admin")}, {32, Text("s3cret")}});
    const Bytes long_login_payload =
        Layout(68, {{0, Text(std::string(32, 'u'))}, {32, Text(std::string(32, 'p'))}});
    // Version payloads are the given word then a zero word. Update payloads are 36 bytes (0x24)
    // holding 1, the size and 1, all big-endian. Reboot payloads are 2 then a zero word.
    const struct Case {
        const char* what;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"login", Frames::Frame(Frames::kLoginRequest, Frames::LoginPayload("admin", "s3cret")),
         Join(Hex("49 4E 46 00  00 00 00 01  00 00 00 00  00 00 00 44"), login_payload)},
        {"version", Frames::Frame(Frames::kVersionRequest, Frames::VersionPayload(7)),
         Hex("49 4E 46 00  00 00 00 03  00 00 00 00  00 00 00 08  00 00 00 07  00 00 00 00")},
        {"update of 4096 bytes", Frames::Frame(Frames::kUpdateRequest, Frames::UpdatePayload(4096)),
         Join(Hex("49 4E 46 00  00 00 00 05  00 00 00 00  00 00 00 24"),
              Layout(36, {{0, Hex("00 00 00 01  00 00 10 00  00 00 00 01")}}))},
        {"update of 0x01020304 bytes",
         Frames::Frame(Frames::kUpdateRequest, Frames::UpdatePayload(0x01020304)),
         Join(Hex("49 4E 46 00  00 00 00 05  00 00 00 00  00 00 00 24"),
              Layout(36, {{0, Hex("00 00 00 01  01 02 03 04  00 00 00 01")}}))},
        {"reboot", Frames::Frame(Frames::kRebootRequest, Frames::RebootPayload()),
         Hex("49 4E 46 00  00 00 00 07  00 00 00 00  00 00 00 08  00 00 00 02  00 00 00 00")},
        {"empty payload", Frames::Frame(9, nullptr, 0),
         Hex("49 4E 46 00  00 00 00 09  00 00 00 00  00 00 00 00")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.frame, c.expected) << c.what;
    // Texts longer than their field are cut to 32 bytes, leaving no terminating zero.
    EXPECT_EQ(Frames::LoginPayload(std::string(40, 'u'), std::string(33, 'p')), long_login_payload);
    // kMaxPayload still fits, giving 16 + kMaxPayload bytes; one byte more makes Frame return
    // nothing.
    EXPECT_EQ(Frames::Frame(1, Bytes(Frames::kMaxPayload, 0)).size(), 16u + Frames::kMaxPayload);
    EXPECT_TRUE(Frames::Frame(1, Bytes(Frames::kMaxPayload + 1, 0)).empty());
}

// LoginResult reads the first four bytes big-endian, while DeviceStatus reads them least
// significant first as a signed value: 00 00 00 80 becomes INT32_MIN. Fewer than four bytes fail
// both.
TEST(Vuzo268UpgradeFramesTest, AnswerFieldsAndTooShortAnswers) {
    const struct {
        Bytes payload;
        bool login_ok;
        uint32_t login;
        bool status_ok;
        int32_t status;
    } words[] = {
        {Hex("00 00 00 00"), true, 0, true, 0},
        {Hex("00 00 00 03"), true, 3, true, 0x03000000},
        {Hex("01 00 00 00"), true, 0x01000000, true, 1},
        {Hex("FF FF FF FF"), true, 0xFFFFFFFFu, true, -1},
        {Hex("00 00 00 80"), true, 0x80, true, INT32_MIN},
        {Hex("00 00 00"), false, 0, false, 0},
        {Bytes{}, false, 0, false, 0},
    };
    for (const auto& w : words) {
        uint32_t login = 0;
        int32_t status = 0;
        EXPECT_EQ(Frames::LoginResult(w.payload.data(), w.payload.size(), &login), w.login_ok);
        EXPECT_EQ(Frames::DeviceStatus(w.payload.data(), w.payload.size(), &status), w.status_ok);
        if (w.login_ok) {
            EXPECT_EQ(login, w.login);
        }
        if (w.status_ok) {
            EXPECT_EQ(status, w.status);
        }
    }

    // Two big-endian words, result then state; bytes beyond eight are ignored, and seven bytes
    // fail.
    const struct {
        Bytes payload;
        bool ok;
        uint32_t result, state;
    } updates[] = {
        {Hex("00 00 00 00 00 00 00 01"), true, 0, 1},
        {Hex("00 00 00 00 00 00 00 03 77"), true, 0, 3},
        {Hex("00 00 00 08 00 00 00 00"), true, 8, 0},
        {Hex("FF FF FF FF 00 00 00 00"), true, 0xFFFFFFFFu, 0},
        {Hex("00 00 00 00 00 00 00"), false, 0, 0},
    };
    for (const auto& u : updates) {
        uint32_t result = 99;
        uint32_t state = 99;
        EXPECT_EQ(Frames::UpdateResult(u.payload.data(), u.payload.size(), &result, &state), u.ok);
        if (u.ok) {
            EXPECT_EQ(result, u.result);
            EXPECT_EQ(state, u.state);
        }
    }

    const Bytes status = Hex("00 00 00 00");
    // The text starts at offset 4 and ends at the first zero, the payload's end, or after 52
    // bytes, whichever comes first. A payload of four bytes or fewer gives an empty text.
    const struct {
        Bytes payload;
        std::string text;
    } versions[] = {
        {Layout(56, {{4, Text("V2.6.8")}}), "V2.6.8"},
        {Layout(14, {{4, Text(std::string("V1\0junk", 7))}}), "V1"},
        // Without a zero the text ends with the payload, or after 52 bytes.
        {Layout(7, {{4, Text("V10")}}), "V10"},
        {Layout(70, {{4, Text(std::string(66, 'v'))}}), std::string(52, 'v')},
        {status, ""},
        {Bytes{}, ""},
    };
    for (const auto& v : versions) {
        EXPECT_EQ(Frames::VersionText(v.payload.data(), v.payload.size()), v.text);
    }
}

}  // namespace
