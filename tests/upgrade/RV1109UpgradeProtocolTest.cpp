// The RV1109 upgrade's requests and its reader of the device's answers, without a connection.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kestrine/upgrade/RV1109UpgradeReader.h"
#include "Kestrine/upgrade/RV1109UpgradeRequests.h"

using kestrine::ReadRV1109UpgradeAnswer;
using kestrine::RV1109UpgradeAnswer;
using kestrine::RV1109UpgradeReader;
using Kind = kestrine::RV1109UpgradeAnswer::Kind;

namespace {

// jsoncpp's styled text: tab indentation, members in key order, a final newline.
const char kUpdateFileRequest[] =
    "POST /update HTTP/1.1\r\n"
    "Host: 192.168.1.10:80\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 134\r\n"
    "\r\n"
    "ReqUserName=admin&ReqUserPwd=secret&CmdData="
    "{\n"
    "\t\"Cmd\" : \"ReqUpdateFile\",\n"
    "\t\"Content\" : \n"
    "\t{\n"
    "\t\t\"FileSize\" : 102400,\n"
    "\t\t\"FileType\" : 2\n"
    "\t}\n"
    "}\n";

// The announced length is 102400 + 148 + 46 = 102594, the whole multipart body that follows this
// header.
const char kUploadHeader[] =
    "POST /upload HTTP/1.1\r\n"
    "Host: 192.168.1.10:80\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 102594\r\n"
    "Content-Type: multipart/form-data; boundary=----WebKitFormBoundary5ip4L8IzGPNHmr41\r\n"
    "\r\n";

// 85 is the length of the form body: 44 bytes of credential fields and "CmdData=", plus 41 bytes
// of compact JSON. Unlike the file request, this one carries a Content-Type.
const char kStatusRequest[] =
    "POST /update HTTP/1.1\r\n"
    "Host: 192.168.1.10:80\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 85\r\n"
    "Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\n"
    "\r\n"
    "ReqUserName=admin&ReqUserPwd=secret&CmdData={\"Cmd\":\"ReqGetUpdateStatus\",\"Content\":{}}";

// Three bytes longer than the status request, because "ReqSetManualRebootSet" is three characters
// longer than "ReqGetUpdateStatus".
const char kRebootRequest[] =
    "POST /update HTTP/1.1\r\n"
    "Host: 192.168.1.10:80\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 88\r\n"
    "Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\n"
    "\r\n"
    "ReqUserName=admin&ReqUserPwd=secret&CmdData="
    "{\"Cmd\":\"ReqSetManualRebootSet\",\"Content\":{}}";

// Each boundary line in the body has two more dashes than the boundary given in the header, as
// multipart requires.
const char kPartHead[] =
    "------WebKitFormBoundary5ip4L8IzGPNHmr41\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"fw.img\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n";

// The closing is CRLF, the 40-character boundary line and "--", then CRLF: 2 + 40 + 2 + 2 = 46
// bytes.
const char kPartEnd[] = "\r\n------WebKitFormBoundary5ip4L8IzGPNHmr41--\r\n";

std::string Http(const std::string& body) {
    // The Content-Length always matches the body, so the reader can frame each response by its
    // header.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

const char kStatusBody[] =
    "{\"Cmd\":\"AswGetUpdateStatus\",\"Content\":{\"nResult\":0,\"UpdateStatus\":1,"
    "\"Progress\":40}}";
const char kUploadBody[] = "{\"Content\":{\"nResult\":0}}";
// Junk as a confused web server might send it: a brace, a NUL, half a member.
const char kNoise[] = "\x16\x03{\"Cmd\":\x00\xff<junk>}}";
// Built with an explicit length so that the NUL and the bytes after it stay in the string;
// construction from a plain C string would stop at the NUL.
std::string Noise() { return std::string(kNoise, sizeof(kNoise) - 1); }

// The answers of a whole feed, as "kind/result/status/progress" lines.
std::string Describe(const std::vector<RV1109UpgradeAnswer>& answers) {
    std::string text;
    for (const RV1109UpgradeAnswer& answer : answers) {
        text += std::to_string(static_cast<int>(answer.kind)) + "/" +
                std::to_string(answer.result) + "/" + std::to_string(answer.update_status) + "/" +
                std::to_string(answer.progress) + ";";
    }
    return text;
}

// Feeds one reader the bytes split at each cut, then the rest; cuts must rise and stay within the
// bytes, and with no cuts the whole text goes in one feed.
std::vector<RV1109UpgradeAnswer> FeedInPieces(const std::string& bytes,
                                              const std::vector<size_t>& cuts) {
    RV1109UpgradeReader reader;
    std::vector<RV1109UpgradeAnswer> answers;
    size_t start = 0;
    for (size_t cut : cuts) {
        // Answers are gathered across feeds because one can complete only in a later piece.
        for (const auto& answer : reader.Feed(bytes.data() + start, cut - start)) {
            answers.push_back(answer);
        }
        start = cut;
    }
    for (const auto& answer : reader.Feed(bytes.data() + start, bytes.size() - start)) {
        answers.push_back(answer);
    }
    return answers;
}

// The update-file request uses jsoncpp's styled JSON, whose 90 bytes plus 44 bytes of form fields
// make its Content-Length of 134.
TEST(RV1109UpgradeRequestsTest, RequestsAreExactBytes) {
    const std::string host = "192.168.1.10:80";
    EXPECT_EQ(kestrine::RV1109UpdateFileRequest(host, "admin", "secret", 102400),
              kUpdateFileRequest);
    // 102400 file bytes, the part head of "fw.img" (148) and the closing (46).
    EXPECT_EQ(kestrine::RV1109UploadHeader(host, 102400 + 148 + 46), kUploadHeader);
    EXPECT_EQ(kestrine::RV1109StatusRequest(host, "admin", "secret"), kStatusRequest);
    EXPECT_EQ(kestrine::RV1109RebootRequest(host, "admin", "secret"), kRebootRequest);
    EXPECT_EQ(kestrine::RV1109PartHead("fw.img"), kPartHead);
    EXPECT_EQ(kestrine::RV1109PartHead("fw.img").size(), 142u + 6u);
    EXPECT_EQ(kestrine::RV1109PartEnd(), kPartEnd);
    EXPECT_EQ(kestrine::RV1109PartEnd().size(), 46u);
}

// Content-Length must count bytes after the blank line, whatever the credentials are: empty, long,
// with non-ASCII bytes, or with CR and LF.
TEST(RV1109UpgradeRequestsTest, ContentLengthCountsTheBodyWhateverTheCredentials) {
    const struct {
        std::string user, passwd;
    } cases[] = {{"", ""}, {"a", "b"}, {"admin", std::string(300, 'p')}, {"ü&=x", "\r\n"}};
    for (const auto& c : cases) {
        for (const std::string& request :
             {kestrine::RV1109UpdateFileRequest("10.0.0.1:8080", c.user, c.passwd, 7),
              kestrine::RV1109StatusRequest("10.0.0.1:8080", c.user, c.passwd),
              kestrine::RV1109RebootRequest("10.0.0.1:8080", c.user, c.passwd)}) {
            const size_t end = request.find("\r\n\r\n");
            ASSERT_NE(end, std::string::npos);
            // Searched for in the header with its last CRLF kept, so that the match can be the
            // header's final line.
            const std::string length =
                "Content-Length: " + std::to_string(request.size() - end - 4) + "\r\n";
            EXPECT_NE(request.substr(0, end + 2).find(length), std::string::npos) << request;
            // The form fields are sent as they are.
            EXPECT_NE(
                request.find("ReqUserName=" + c.user + "&ReqUserPwd=" + c.passwd + "&CmdData="),
                std::string::npos);
        }
    }
}

// The name follows the last '/' or '\\', whichever comes later; a path ending in a separator gives
// an empty name.
TEST(RV1109UpgradeRequestsTest, FileNameIsTheLastPathComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"fw.img", "fw.img"},
        {"/tmp/upgrade/fw.img", "fw.img"},
        {"C:\\firmware\\rv1109\\fw.img", "fw.img"},
        {"mixed\\dir/sub\\fw.img", "fw.img"},
        {"dir/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrine::RV1109FirmwareName(c.path), c.name) << c.path;
}

// A missing or null Cmd reads as an upload answer and a Cmd that is not a string as Other; missing
// or null members read as 0. A Content, nResult or Progress of the wrong type, or a document that
// is not an object, is not read at all.
TEST(RV1109UpgradeReaderTest, DocumentsAndWhatTheySay) {
    const struct {
        const char* json;
        bool read;
        Kind kind;
        int result, update_status, progress;
    } cases[] = {
        {R"({"Cmd":"AswUpdateFile","Content":{"nResult":0}})", true, Kind::UpdateFile, 0, 0, 0},
        {R"({"Content":{"nResult":0}})", true, Kind::Upload, 0, 0, 0},
        {R"({"Cmd":null,"Content":{"nResult":3}})", true, Kind::Upload, 3, 0, 0},
        {R"({})", true, Kind::Upload, 0, 0, 0},
        {kStatusBody, true, Kind::Status, 0, 1, 40},
        {R"({"Cmd":"AswGetUpdateStatus","Content":{"nResult":0,"UpdateStatus":2}})", true,
         Kind::Status, 0, 2, 0},
        {R"({"Cmd":"AswSetManualRebootSet","Content":{"nResult":0}})", true, Kind::Reboot, 0, 0, 0},
        {R"({"Cmd":"AswHttpLogin","Content":{"nResult":-38}})", true, Kind::Other, -38, 0, 0},
        {R"({"Cmd":7,"Content":{"nResult":0}})", true, Kind::Other, 0, 0, 0},
        {R"({"Cmd":"AswUpdateFile","Content":null})", true, Kind::UpdateFile, 0, 0, 0},
        // Not answers: jsoncpp would throw on them, the device sends none of them.
        {R"([{"Cmd":"AswUpdateFile"}])", false, Kind::Other, 0, 0, 0},
        {R"({"Cmd":"AswUpdateFile","Content":"ok"})", false, Kind::Other, 0, 0, 0},
        {R"({"Cmd":"AswUpdateFile","Content":{"nResult":"0"}})", false, Kind::Other, 0, 0, 0},
        {R"({"Cmd":"AswUpdateFile","Content":{"nResult":0.5}})", false, Kind::Other, 0, 0, 0},
        {R"({"Cmd":"AswGetUpdateStatus","Content":{"nResult":0,"Progress":"50"}})", false,
         Kind::Other, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Json::Value document;
        // Parsed with jsoncpp first, so that each case tests only ReadRV1109UpgradeAnswer.
        ASSERT_TRUE(Json::Reader().parse(c.json, document)) << c.json;
        RV1109UpgradeAnswer answer;
        ASSERT_EQ(ReadRV1109UpgradeAnswer(document, &answer), c.read) << c.json;
        // Fields of a rejected document are not checked.
        if (!c.read) continue;
        EXPECT_EQ(answer.kind, c.kind) << c.json;
        EXPECT_EQ(answer.result, c.result) << c.json;
        EXPECT_EQ(answer.update_status, c.update_status) << c.json;
        EXPECT_EQ(answer.progress, c.progress) << c.json;
    }
}

// Each input is fed whole, split at every single position, and, for two answers in a row, one byte
// at a time; the answers must come out the same every time.
TEST(RV1109UpgradeReaderTest, FramedAnswersSurviveEverySplit) {
    // Two answers back to back, and noise ahead of an answer.
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {Http(kStatusBody), "2/0/1/40;"},
        {Http(kUploadBody) + Http(kStatusBody), "1/0/0/0;2/0/1/40;"},
        {Noise() + Http(kStatusBody), "2/0/1/40;"},
        // Without a Content-Length the body ends where its document does.
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kStatusBody), "2/0/1/40;"},
        // A whole response whose document cannot be read is skipped, not the one after it.
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"Cmd\":\"A" + Http(kUploadBody),
         "1/0/0/0;"},
        // So is one nested past the reader's limit, which once ended the process.
        {Http(std::string(1500, '[')) + Http(kUploadBody), "1/0/0/0;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(FeedInPieces(c.bytes, {})), c.expected) << "whole";
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            EXPECT_EQ(Describe(FeedInPieces(c.bytes, {cut})), c.expected) << "cut at " << cut;
        }
    }
    // One byte at a time.
    std::vector<size_t> cuts;
    const std::string both = Http(kUploadBody) + Http(kStatusBody);
    for (size_t cut = 1; cut < both.size(); ++cut) cuts.push_back(cut);
    EXPECT_EQ(Describe(FeedInPieces(both, cuts)), "1/0/0/0;2/0/1/40;");
}

// Each read goes to one reader in turn, and afterwards nothing may remain in its buffer.
TEST(RV1109UpgradeReaderTest, LooseReadsAreTakenOneByOne) {
    const struct {
        std::vector<std::string> reads;
        const char* expected;
    } cases[] = {
        // Without an HTTP header: text before the document is skipped.
        {{std::string("junk ") + kStatusBody}, "2/0/1/40;"},
        // A document cut off by its read is ignored; the next read stands on its own.
        {{std::string(kStatusBody, 20), kUploadBody}, "1/0/0/0;"},
        // A read of garbage changes nothing for the answer after it.
        {{Noise(), Http(kUploadBody)}, "1/0/0/0;"},
        // A header that cannot be read leaves its document to be read as loose text.
        {{"HTTP/1.1 OK\r\n\r\n" + std::string(kUploadBody)}, "1/0/0/0;"},
        // Nesting past the reader's limit, bare or inside an answer, is no answer.
        {{std::string(2000, '['), kUploadBody}, "1/0/0/0;"},
        {{R"({"Cmd":"AswUpdateFile","Content":{"x":)" + std::string(1200, '[') +
              std::string(1200, ']') + "}}",
          kUploadBody},
         "1/0/0/0;"},
    };
    for (const auto& c : cases) {
        RV1109UpgradeReader reader;
        std::vector<RV1109UpgradeAnswer> answers;
        for (const std::string& read : c.reads) {
            for (const auto& answer : reader.Feed(read.data(), read.size())) {
                answers.push_back(answer);
            }
        }
        EXPECT_EQ(Describe(answers), c.expected) << c.reads.front();
        EXPECT_EQ(reader.pending(), 0u);
    }
}

// Feeds 256 pieces of 4096 bytes that never form an answer and checks that the buffer never grows
// past kLimit, even after a Content-Length of 999999999.
TEST(RV1109UpgradeReaderTest, EndlessInputKeepsItsBound) {
    const struct {
        const char* name;
        std::string start;
        char fill;
    } cases[] = {
        {"garbage", "", '\x7f'},
        {"header without end", "HTTP/1.1 200 OK\r\nX: ", 'a'},
        {"body without end", "HTTP/1.1 200 OK\r\n\r\n{\"a\":\"", 'b'},
        {"huge announced body", "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n", '{'},
    };
    for (const auto& c : cases) {
        RV1109UpgradeReader reader;
        size_t answers = reader.Feed(c.start.data(), c.start.size()).size();
        const std::string piece(4096, c.fill);
        size_t most = 0;
        // 256 × 4096 bytes is 1 MiB, far more than the reader may keep.
        for (int i = 0; i < 256; ++i) {
            answers += reader.Feed(piece.data(), piece.size()).size();
            most = std::max(most, reader.pending());
        }
        EXPECT_EQ(answers, 0u) << c.name;
        EXPECT_LE(most, kestrine::RV1109Answer::kLimit) << c.name;
        // A proper answer still gets through once the junk is over.
        const std::string answer = Http(kUploadBody);
        // The same reader must recover and read the next proper answer.
        const auto after = reader.Feed(answer.data(), answer.size());
        EXPECT_EQ(Describe(after), "1/0/0/0;") << c.name;
    }
}

}  // namespace
