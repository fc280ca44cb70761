#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceServer.h"

namespace kestrine::devsim {

// How a simulated RV1109 device misbehaves during an upgrade.
enum class RV1109UpgradeFault {
    None,
    Reject,               // refuses the update command with nResult -38
    Stall,                // its progress stops rising half-way and never reaches the end
    Silence,              // never answers (it still reads what it is sent)
    DisconnectMidUpload,  // hangs up once the upload has begun: after its header, before the
                          // firmware
    Garbage,              // puts junk ahead of every answer; the upgrade itself goes well
    Split,                // sends every answer in two pieces, the second a little later
    // Answers out of step, each as if the firmware had been written:
    OutOfStep,  // answers the update command with the reboot confirmation, then hangs up
    NoCmd,      // answers the update command without "Cmd"; reports any firmware written
    Status500,  // answers every request with HTTP 500 and the body of a success
};

// "none", "reject", "stall", "silence", "disconnect-mid-upload", "garbage", "split",
// "out-of-step", "no-cmd", "status-500".
bool ParseRV1109UpgradeFault(const std::string& name, RV1109UpgradeFault* fault);
const char* RV1109UpgradeFaultNames();

// An RV1109 device's web service as an upgrade sees it, over keep-alive HTTP/1.1:
// - POST /update with the form fields ReqUserName, ReqUserPwd and CmdData (a JSON command):
//   "ReqUpdateFile" announces a firmware of Content.FileSize bytes; "ReqGetUpdateStatus" reports
//   UpdateStatus (0 idle, 1 writing, 2 written) and Progress, which rises from the upload on;
//   "ReqSetManualRebootSet" is answered, then the device hangs up to reboot.
// - POST /upload with a multipart/form-data body: the part named "file" is the firmware. It
//   must follow an accepted update command on the same connection and have the announced size.
// Every answer is an HTTP response with a Content-Length and a JSON body whose Content.nResult
// is 0 on success. The device records every request and every firmware it took.
class RV1109UpgradeDevice : public DeviceServer {
public:
    struct Options {
        std::string username = "admin";
        std::string password = "admin";
        RV1109UpgradeFault fault = RV1109UpgradeFault::None;
        // Progress gained per status answer, and at least this much per step_ms since the
        // firmware arrived (0: all at once); 100 reports the firmware written at the first
        // status answer.
        int progress_step = 25;
        std::chrono::milliseconds step_ms{20};
        // Where the progress stops under RV1109UpgradeFault::Stall.
        int stall_at = 50;
        // Where to write each firmware received whole; empty: nowhere.
        std::string save_path;
    };

    // One request as the device read it.
    struct Request {
        std::string method;
        std::string target;
        std::string head;      // the request line and header fields, through the empty line
        size_t body_size = 0;  // the Content-Length
        std::string user;      // /update: ReqUserName
        std::string password;  // /update: ReqUserPwd
        std::string cmd_data;  // /update: CmdData, the JSON text
        std::string body;      // /update: the whole body
        std::string cmd;       // /update: the command's "Cmd"
        int result = -1;       // the nResult answered; -1 when nothing was answered
    };

    // A firmware the device took from an upload.
    struct Upload {
        std::string file_name;     // the part's filename
        std::string content_type;  // the part's Content-Type
        std::string data;          // the file's bytes
    };

    // nResult values of the device.
    static constexpr int kOk = 0;
    static constexpr int kBadRequest = 1;
    static constexpr int kAuthFailed = 2;
    static constexpr int kRejected = -38;
    // An upload beyond this is refused before its body is read.
    static constexpr size_t kUploadLimit = 256u << 20;

    explicit RV1109UpgradeDevice(Options options);
    ~RV1109UpgradeDevice() override;

    std::vector<Request> requests() const;
    std::vector<Upload> uploads() const;
    // Body bytes of the latest upload so far, whole or not.
    size_t upload_bytes() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForUploadBytes(size_t count, std::chrono::milliseconds timeout) const;

    // Reads a multipart/form-data body as a web server does: the part named "file" with a
    // filename. False when the body is malformed or holds no such part.
    static bool ReadMultipart(const std::string& body, const std::string& boundary, Upload* upload);
    // The boundary parameter of a multipart/form-data Content-Type; empty when there is none.
    static std::string MultipartBoundary(const std::string& content_type);

protected:
    void OnOpen(uint64_t id) override;
    void OnData(uint64_t id, std::string& input) override;

private:
    struct Connection {
        bool in_body = false;
        Request request;
        std::string content_type;
        std::string body;
        int64_t announced = -1;  // FileSize of the accepted update command
        bool firmware = false;   // an upload was taken whole
        std::chrono::steady_clock::time_point firmware_at;
        int progress = 0;
    };

    // Reads the request line and header fields (head ends with the empty line); false when they
    // are malformed.
    static bool readHead(const std::string& head, Request* request, std::string* content_type,
                         std::string* content_length);
    // Records and answers a whole request.
    void answer(uint64_t id, Connection& connection);
    // Carries out an /update command; the nResult.
    int command(Connection& connection, const Request& request, std::string* cmd,
                std::string* answer_json);
    // Takes an /upload body; the nResult.
    int upload(Connection& connection, Upload* taken);
    void respond(uint64_t id, int status, const char* reason, const std::string& body);
    void forgetClosed();

    Options options_;
    std::map<uint64_t, Connection> connections_;  // loop thread only
    // Under mutex_:
    std::vector<Request> requests_;
    std::vector<Upload> uploads_;
    size_t upload_bytes_ = 0;
};

}  // namespace kestrine::devsim
