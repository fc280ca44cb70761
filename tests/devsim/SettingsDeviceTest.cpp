/*
 * Tests the pieces the simulated settings devices share or expose. HttpRequestReader::Take pulls
 * one whole HTTP request at a time from a growing input buffer. The RV1109 HTTP device splits its
 * form body, builds answers and executes JSON commands. The Vuzo268 CGI device reads a login line,
 * and its telnet device cuts input into lines. ParseDeviceFault turns a fault name into a
 * DeviceFault.
 */
#include <gtest/gtest.h>

#include <string>

#include "DeviceServer.h"
#include "HttpRequestReader.h"
#include "RV1109HttpDevice.h"
#include "Vuzo268CgiDevice.h"
#include "Vuzo268TelnetDevice.h"

using kestrine::devsim::DeviceFault;
using kestrine::devsim::HttpRequest;
using kestrine::devsim::HttpRequestReader;
using kestrine::devsim::RV1109HttpDevice;
using kestrine::devsim::Vuzo268CgiDevice;
using kestrine::devsim::Vuzo268TelnetDevice;

namespace {

// The stream of two requests is cut at every position, including 0 and its full size. Take
// consumes the request it returns from the front of input, so the second Take sees only the GET
// and input ends empty. The GET shows that a header without a space after the colon is trimmed and
// that header lookup ignores case. A line holding a colon that is not a header is kept in
// bare_lines.
TEST(HttpRequestReaderTest, TakesRequestsByContentLengthAcrossReadsAndKeepsTheRest) {
    const std::string first =
        "POST /cmdparse HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Length: 4\r\n\r\nabcd";
    const std::string second =
        "GET /cgi/sys_get?Group=DeviceInfo HTTP/1.1\r\nHost:10.0.0.1\r\nrem_password=a:b; "
        "SU=admin;\r\n\r\n";
    const std::string stream = first + second;
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        std::string input = stream.substr(0, split);
        HttpRequest request;
        HttpRequestReader::Result result = HttpRequestReader::Take(input, &request);
        // Before the first request's last body byte arrives, Take must answer NeedMore and leave
        // input for the rest to be appended. From split == first.size() on, the body's 4 bytes are
        // complete, so the first Take already yields the request.
        if (split < first.size()) {
            ASSERT_EQ(result, HttpRequestReader::Result::NeedMore);
            input += stream.substr(split);
            result = HttpRequestReader::Take(input, &request);
        } else {
            input += stream.substr(split);
        }
        ASSERT_EQ(result, HttpRequestReader::Result::Request);
        EXPECT_EQ(request.body, "abcd");
        EXPECT_EQ(request.Header("host"), "10.0.0.1");
        // raw holds exactly the first request's bytes, body included, and nothing of the second.
        EXPECT_EQ(request.raw, first);
        ASSERT_EQ(HttpRequestReader::Take(input, &request), HttpRequestReader::Result::Request);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.Header("Host"), "10.0.0.1");
        ASSERT_EQ(request.bare_lines.size(), 1u);
        EXPECT_EQ(request.bare_lines[0], "rem_password=a:b; SU=admin;");
        EXPECT_TRUE(input.empty());
    }
}

// The cases are a request line without a method and HTTP version, a protocol other than HTTP, a
// non-numeric Content-Length, and a lone CR inside a header line.
TEST(HttpRequestReaderTest, RefusesMalformedRequests) {
    for (const char* bad : {"GARBAGE\r\n\r\n", "GET / FTP/1.0\r\n\r\n",
                            "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                            "GET / HTTP/1.1\r\nA: b\rInjected: 1\r\n\r\n"}) {
        std::string input = bad;
        HttpRequest request;
        EXPECT_EQ(HttpRequestReader::Take(input, &request), HttpRequestReader::Result::Bad) << bad;
    }
}

// "p&w" shows that the password runs up to "&CmdData=", so an ampersand inside it survives. A form
// without user and password fails. BuildAnswer turns "Req" into "Asw" and wraps the result in
// nResult. A device with empty options takes admin/admin as a login but refuses a set-network
// command with empty Content.
TEST(SettingsDeviceTest, RV1109FormAndAnswer) {
    std::string user, password, data;
    ASSERT_TRUE(RV1109HttpDevice::SplitForm("ReqUserName=admin&ReqUserPwd=p&w&CmdData={\"a\":1}",
                                            &user, &password, &data));
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "p&w");
    EXPECT_EQ(data, "{\"a\":1}");
    EXPECT_FALSE(RV1109HttpDevice::SplitForm("CmdData={}", &user, &password, &data));
    EXPECT_EQ(RV1109HttpDevice::BuildAnswer("ReqSetWiredNetPara", 0),
              R"({"Cmd":"AswSetWiredNetPara","Content":{"nResult":0}})");

    RV1109HttpDevice device({});
    std::string cmd;
    EXPECT_EQ(device.Execute(R"({"Cmd":"ReqHttpLogin","Content":{"UserName":"admin",)"
                             R"("Userpwd":"admin"}})",
                             &cmd),
              RV1109HttpDevice::kOk);
    EXPECT_EQ(device.Execute(R"({"Cmd":"ReqSetWiredNetPara","Content":{}})", &cmd),
              RV1109HttpDevice::kBadCommand);
}

// ParseLogin accepts a bare line with an empty rem_password and refuses the "Cookie:" header form.
// TakeLine ends lines at CRLF, CR NUL or LF. A CR at the end of the input is held back until the
// next byte shows which of these it is.
TEST(SettingsDeviceTest, CgiLoginLineAndTelnetLines) {
    std::string user, password;
    ASSERT_TRUE(Vuzo268CgiDevice::ParseLogin("rem_password=; SU=admin;", &user, &password));
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(Vuzo268CgiDevice::ParseLogin("Cookie: SU=admin", &user, &password));

    // The explicit length of 10 covers "root\r\nipc\r", ending on the lone CR.
    std::string input("root\r\nipc\r", 10);
    std::string line;
    ASSERT_TRUE(Vuzo268TelnetDevice::TakeLine(input, &line));
    EXPECT_EQ(line, "root");
    EXPECT_FALSE(Vuzo268TelnetDevice::TakeLine(input, &line)) << "CR may still get its partner";
    // The explicit length of 5 keeps the NUL that pairs with the held CR.
    input += std::string("\0cmd\n", 5);
    ASSERT_TRUE(Vuzo268TelnetDevice::TakeLine(input, &line));
    EXPECT_EQ(line, "ipc");
    ASSERT_TRUE(Vuzo268TelnetDevice::TakeLine(input, &line));
    EXPECT_EQ(line, "cmd");

    DeviceFault fault = DeviceFault::None;
    EXPECT_TRUE(kestrine::devsim::ParseDeviceFault("close-early", &fault));
    EXPECT_EQ(fault, DeviceFault::CloseEarly);
    EXPECT_FALSE(kestrine::devsim::ParseDeviceFault("sometimes", &fault));
}

}  // namespace
