/*
 * Simulates the RV1109 HTTP command endpoint. OnData takes complete requests off a connection's
 * input with HttpRequestReader and splits POST /cmdparse form bodies with SplitForm. Execute then
 * judges the embedded JSON command, and the form's own credentials can override its result. Each
 * request is recorded in commands_ through Record before the answer is chosen according to the
 * configured fault. commands() and WaitForCommands let a test read or wait on that record from
 * another thread.
 */
#include "RV1109HttpDevice.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstring>
#include <utility>

namespace kestrine::devsim {

namespace {

const char kGarbage[] = "\x16\x03\x01\x00{\x00\xff<junk>}}\"Cmd\":";

bool isString(const Json::Value& object, const char* key) {
    // find looks the key up without inserting it, unlike the non-const subscript operator.
    const Json::Value* value = object.find(key, key + std::strlen(key));
    return value != nullptr && value->isString();
}

const Json::Value* objectMember(const Json::Value& object, const char* key) {
    const Json::Value* value = object.find(key, key + std::strlen(key));
    // Yields null both when the member is missing and when it is not an object, so callers need a
    // single check.
    return value != nullptr && value->isObject() ? value : nullptr;
}

std::string response(int status, const char* reason, const std::string& body) {
    // Content-Length is the body's byte count, so an empty body announces 0.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + body;
}

}  // namespace

RV1109HttpDevice::RV1109HttpDevice(Options options)
    : DeviceServer(options.fault), options_(std::move(options)) {}

RV1109HttpDevice::~RV1109HttpDevice() { Stop(); }

std::vector<RV1109HttpDevice::Command> RV1109HttpDevice::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

bool RV1109HttpDevice::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    // Returns true once at least count commands are recorded, or false when the timeout passes
    // first.
    return WaitUntil([&] { return commands_.size() >= count; }, timeout);
}

std::string RV1109HttpDevice::BuildAnswer(const std::string& cmd, int result) {
    Json::Value answer(Json::objectValue);
    // For example "ReqHttpLogin" becomes "AswHttpLogin". Any name not starting with "Req",
    // including an empty or shorter one, becomes "AswUnknown".
    answer["Cmd"] = cmd.compare(0, 3, "Req") == 0 ? "Asw" + cmd.substr(3) : "AswUnknown";
    answer["Content"]["nResult"] = result;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, answer);
}

bool RV1109HttpDevice::SplitForm(const std::string& body, std::string* user, std::string* password,
                                 std::string* cmd_data) {
    static const char kUser[] = "ReqUserName=";
    static const char kPassword[] = "&ReqUserPwd=";
    static const char kData[] = "&CmdData=";
    // The body must start with the user field. The password marker is the first one anywhere, and
    // the data marker is searched only after it. Values are taken raw, without URL decoding. For
    // example "ReqUserName=admin&ReqUserPwd=x&CmdData={}" yields "admin", "x" and "{}".
    if (body.compare(0, sizeof(kUser) - 1, kUser) != 0) return false;
    const size_t password_at = body.find(kPassword);
    if (password_at == std::string::npos) return false;
    const size_t data_at = body.find(kData, password_at);
    if (data_at == std::string::npos) return false;
    *user = body.substr(sizeof(kUser) - 1, password_at - (sizeof(kUser) - 1));
    const size_t password_start = password_at + sizeof(kPassword) - 1;
    *password = body.substr(password_start, data_at - password_start);
    *cmd_data = body.substr(data_at + sizeof(kData) - 1);
    return true;
}

int RV1109HttpDevice::Execute(const std::string& cmd_data, std::string* cmd) const {
    Json::Value document;
    Json::Reader reader;
    if (!reader.parse(cmd_data, document, false) || !document.isObject() ||
        !isString(document, "Cmd")) {
        return kBadCommand;
    }
    *cmd = document["Cmd"].asString();
    const Json::Value* content = objectMember(document, "Content");
    if (content == nullptr) return kBadCommand;
    if (*cmd == "ReqHttpLogin") {
        // Login compares the credentials inside the JSON. OnData compares the form's credentials
        // separately afterwards.
        if (!isString(*content, "UserName") || !isString(*content, "Userpwd")) return kBadCommand;
        return (*content)["UserName"].asString() == options_.username &&
                       (*content)["Userpwd"].asString() == options_.password
                   ? kOk
                   : kAuthFailed;
    }
    if (*cmd == "ReqSetWiredNetPara") {
        const Json::Value* para = objectMember(*content, "WiredNetPara");
        const char kId[] = "wCmdId";
        // wCmdId is looked up on the document root, not inside Content, and must be an int equal
        // to this exact value.
        const Json::Value* id = document.find(kId, kId + sizeof(kId) - 1);
        if (para == nullptr || id == nullptr || !id->isInt() || id->asInt() != 40001074) {
            return kBadCommand;
        }
        // Each of the seven members must be present as a string. Their values are not checked
        // further and extra members are ignored.
        for (const char* key : {"DeviceSerial", "NetMAC", "IpAddr", "NetMask", "GateWayIp",
                                "DnsSvrIpFirst", "DnsSvrIpSecond"}) {
            if (!isString(*para, key)) return kBadCommand;
        }
        return kOk;
    }
    return kBadCommand;
}

void RV1109HttpDevice::OnOpen(uint64_t /*id*/) {}

void RV1109HttpDevice::OnData(uint64_t id, std::string& input) {
    // Bounded: each pass takes a request off the input or stops.
    for (int pass = 0; pass < 64; ++pass) {
        HttpRequest request;
        const HttpRequestReader::Result taken = HttpRequestReader::Take(input, &request);
        // An incomplete request stays in the input for the next call.
        if (taken == HttpRequestReader::Result::NeedMore) return;
        if (taken == HttpRequestReader::Result::Bad) {
            // A malformed request gets an empty 400 and the connection is closed. Anything after
            // it in the input is dropped with the connection.
            Send(id, response(400, "Bad Request", std::string()));
            Close(id);
            return;
        }
        Command command;
        command.request = request;
        // Anything other than a splittable POST /cmdparse is not a form and ends up answered 404
        // by the default branch.
        const bool form =
            request.method == "POST" && request.target == "/cmdparse" &&
            SplitForm(request.body, &command.user, &command.password, &command.cmd_data);
        int result = kBadCommand;
        if (form) {
            result = Execute(command.cmd_data, &command.cmd);
            const bool allowed =
                command.user == options_.username && command.password == options_.password;
            // Wrong form credentials, or the RefuseAuth fault, replace whatever Execute returned,
            // even kBadCommand.
            if (!allowed || fault() == DeviceFault::RefuseAuth) result = kAuthFailed;
        }
        const bool answers = fault() != DeviceFault::Silence &&
                             fault() != DeviceFault::CloseEarly && fault() != DeviceFault::Garbage;
        // Under faults that send no JSON answer the recorded result stays -1. WrongStatus still
        // records the result, because its body carries one.
        if (answers) command.result = result;
        // Recording before sending lets a waiting test see the command even when no answer
        // follows.
        Record([&] { commands_.push_back(command); });
        switch (fault()) {
            // Silence sends nothing but keeps the connection and goes on reading requests.
            case DeviceFault::Silence:
                break;
            case DeviceFault::CloseEarly:
                Close(id);
                return;
            case DeviceFault::Garbage:
                // The explicit length keeps embedded zero bytes and drops only the array's
                // terminator.
                Send(id, std::string(kGarbage, sizeof(kGarbage) - 1));
                break;
            case DeviceFault::WrongStatus:
                Send(id, response(500, "Internal Server Error", BuildAnswer(command.cmd, result)));
                break;
            default:
                if (!form) {
                    Send(id, response(404, "Not Found", std::string()));
                } else {
                    Send(id, response(200, "OK", BuildAnswer(command.cmd, result)));
                }
                break;
        }
    }
}

}  // namespace kestrine::devsim
