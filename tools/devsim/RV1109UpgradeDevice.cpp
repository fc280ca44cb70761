/*
 * Simulates an RV1109 firmware upgrade over HTTP, keeping state per connection. OnData frames each
 * request itself, reading a bounded header and then a Content-Length body into a Connection.
 * answer sends POST /update form commands to command() and POST /upload multipart bodies to
 * upload(). On one connection the expected order is: ReqUpdateFile announces a size, /upload
 * delivers exactly that many bytes, ReqGetUpdateStatus polls a time-driven progress, and
 * ReqSetManualRebootSet makes the device hang up shortly after. requests_, uploads_ and
 * upload_bytes_ are written through Record and read under mutex_ by the accessors and WaitFor
 * methods.
 */
#include "RV1109UpgradeDevice.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <utility>

#include "HttpRequestReader.h"
#include "RV1109HttpDevice.h"

namespace kestrine::devsim {

namespace {

// The longest request header and command body the device takes.
constexpr size_t kHeaderLimit = 8192;
// Applies to every target other than /upload, which has its own limit.
constexpr size_t kCommandLimit = 64 * 1024;
// The device hangs up this long after it confirmed the reboot order.
constexpr std::chrono::milliseconds kRebootDelay{100};

// Junk as a confused web server might emit it: a brace, a NUL, half a member.
const char kGarbage[] = "\x16\x03{\"Cmd\":\x00\xff<junk>}}\"Content\":";

const Json::Value* memberOf(const Json::Value& object, const char* key) {
    // Returns null when the key is absent and does no type check, so each caller checks the type
    // itself.
    return object.find(key, key + std::strlen(key));
}

// The parameters of a header value such as `form-data; name="file"; filename="a.bin"`, quoted
// strings unquoted; the first element (the value itself) under the empty name.
std::map<std::string, std::string> headerParameters(const std::string& value) {
    // For `form-data; name="file"; filename="a.bin"` the result is {"": "form-data", "name":
    // "file", "filename": "a.bin"}. Names are trimmed and lowercased, and a later duplicate
    // replaces an earlier one. An empty value still yields {"": ""}.
    std::map<std::string, std::string> parameters;
    size_t position = 0;
    bool first = true;
    while (position <= value.size()) {
        std::string name;
        std::string text;
        while (position < value.size() && value[position] != ';' && value[position] != '=') {
            name += value[position++];
        }
        if (position < value.size() && value[position] == '=') {
            ++position;
            while (position < value.size() && value[position] == ' ') ++position;
            if (position < value.size() && value[position] == '"') {
                ++position;
                while (position < value.size() && value[position] != '"') {
                    // A backslash inside quotes takes the next character literally.
                    if (value[position] == '\\' && position + 1 < value.size()) ++position;
                    text += value[position++];
                }
                ++position;  // the closing quote
            }
            while (position < value.size() && value[position] != ';') text += value[position++];
        }
        // Any '=' value on the first element is discarded, and an element without a name after the
        // first is ignored.
        if (first) {
            parameters[""] = TrimBlanks(name);
            first = false;
        } else if (!TrimBlanks(name).empty()) {
            parameters[LowerCase(TrimBlanks(name))] = text;
        }
        ++position;  // the ';'
    }
    return parameters;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

}  // namespace

// Only an exact lowercase match counts. An unknown name returns false and leaves *fault untouched.
bool ParseRV1109UpgradeFault(const std::string& name, RV1109UpgradeFault* fault) {
    static const std::pair<const char*, RV1109UpgradeFault> kNames[] = {
        {"none", RV1109UpgradeFault::None},
        {"reject", RV1109UpgradeFault::Reject},
        {"stall", RV1109UpgradeFault::Stall},
        {"silence", RV1109UpgradeFault::Silence},
        {"disconnect-mid-upload", RV1109UpgradeFault::DisconnectMidUpload},
        {"garbage", RV1109UpgradeFault::Garbage},
        {"split", RV1109UpgradeFault::Split},
        {"out-of-step", RV1109UpgradeFault::OutOfStep},
        {"no-cmd", RV1109UpgradeFault::NoCmd},
        {"status-500", RV1109UpgradeFault::Status500},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            *fault = value;
            return true;
        }
    }
    return false;
}

const char* RV1109UpgradeFaultNames() {
    // This list has to be kept in step with the table in ParseRV1109UpgradeFault by hand.
    return "none, reject, stall, silence, disconnect-mid-upload, garbage, split, out-of-step, "
           "no-cmd, status-500";
}

RV1109UpgradeDevice::RV1109UpgradeDevice(Options options)
    : DeviceServer(options.fault == RV1109UpgradeFault::Split ? DeviceFault::Split
                                                              : DeviceFault::None),
      options_(std::move(options)) {}

RV1109UpgradeDevice::~RV1109UpgradeDevice() { Stop(); }

std::vector<RV1109UpgradeDevice::Request> RV1109UpgradeDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RV1109UpgradeDevice::Upload> RV1109UpgradeDevice::uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
}

size_t RV1109UpgradeDevice::upload_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return upload_bytes_;
}

bool RV1109UpgradeDevice::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    // True once at least count requests have been recorded, or false on timeout.
    return WaitUntil([&] { return requests_.size() >= count; }, timeout);
}

bool RV1109UpgradeDevice::WaitForUploadBytes(size_t count,
                                             std::chrono::milliseconds timeout) const {
    // Tracks only the bytes of the current upload, because each new /upload header resets the
    // counter.
    return WaitUntil([&] { return upload_bytes_ >= count; }, timeout);
}

std::string RV1109UpgradeDevice::MultipartBoundary(const std::string& content_type) {
    const std::map<std::string, std::string> parameters = headerParameters(content_type);
    const auto type = parameters.find("");
    // The type is compared case-insensitively. A boundary that is missing or longer than 70
    // characters yields the empty string, which ReadMultipart rejects.
    if (type == parameters.end() || LowerCase(type->second) != "multipart/form-data") return "";
    const auto boundary = parameters.find("boundary");
    if (boundary == parameters.end() || boundary->second.size() > 70) return "";
    return boundary->second;
}

// Returns true only when the closing "--boundary--" is reached after a form-data part named "file"
// that has a filename. The first such part is taken, and more than 16 parts fail. For
// "--B\r\n<headers>\r\n\r\nDATA\r\n--B--" the data is "DATA", because it ends before the CRLF that
// precedes the next delimiter.
bool RV1109UpgradeDevice::ReadMultipart(const std::string& body, const std::string& boundary,
                                        Upload* upload) {
    if (boundary.empty()) return false;
    const std::string delimiter = "--" + boundary;
    const std::string separator = "\r\n" + delimiter;
    // The first delimiter opens the body, or ends a preamble.
    size_t position = 0;
    if (body.compare(0, delimiter.size(), delimiter) != 0) {
        position = body.find(separator);
        if (position == std::string::npos) return false;
        // Skipping the CRLF leaves position on the delimiter itself, the same place as when the
        // body opens with it.
        position += 2;
    }
    bool found = false;
    // Bounded: a form of the device's own page has one part.
    for (int part = 0; part < 16; ++part) {
        position += delimiter.size();
        // Two dashes straight after a delimiter close the body. Success then depends on whether a
        // file part was seen.
        if (body.compare(position, 2, "--") == 0) return found;
        if (body.compare(position, 2, "\r\n") != 0) return false;
        position += 2;
        const size_t head_end = body.find("\r\n\r\n", position);
        if (head_end == std::string::npos) return false;
        const size_t data_start = head_end + 4;
        const size_t data_end = body.find(separator, data_start);
        if (data_end == std::string::npos) return false;

        std::string disposition;
        std::string content_type;
        size_t line_start = position;
        while (line_start < head_end) {
            size_t line_end = body.find("\r\n", line_start);
            // The last header line ends at head_end, so its end is clamped there rather than found
            // beyond the header block.
            if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
            const std::string line = body.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            const size_t colon = line.find(':');
            // A header line without a colon makes the whole body unreadable.
            if (colon == std::string::npos) return false;
            const std::string name = LowerCase(TrimBlanks(line.substr(0, colon)));
            if (name == "content-disposition") disposition = TrimBlanks(line.substr(colon + 1));
            if (name == "content-type") content_type = TrimBlanks(line.substr(colon + 1));
        }
        const std::map<std::string, std::string> parameters = headerParameters(disposition);
        const auto kind = parameters.find("");
        const auto field = parameters.find("name");
        const auto file_name = parameters.find("filename");
        if (!found && kind != parameters.end() && LowerCase(kind->second) == "form-data" &&
            field != parameters.end() && field->second == "file" && file_name != parameters.end()) {
            upload->file_name = file_name->second;
            upload->content_type = content_type;
            upload->data = body.substr(data_start, data_end - data_start);
            found = true;
        }
        // Skipping the CRLF puts position on the next delimiter for the following pass.
        position = data_end + 2;
    }
    return false;
}

// The head must include its blank line, as the caller passes it up to and including the CRLFCRLF.
// The version must be exactly HTTP/1.1 or HTTP/1.0. Only Content-Length and Content-Type are kept,
// and a later Content-Type replaces an earlier one.
bool RV1109UpgradeDevice::readHead(const std::string& head, Request* request,
                                   std::string* content_type, std::string* content_length) {
    size_t position = 0;
    bool first = true;
    bool has_length = false;
    while (position < head.size()) {
        const size_t end = head.find("\r\n", position);
        if (end == std::string::npos) return false;
        const std::string line = head.substr(position, end - position);
        position = end + 2;
        if (line.empty()) break;
        if (first) {
            first = false;
            const size_t space1 = line.find(' ');
            const size_t space2 =
                space1 == std::string::npos ? std::string::npos : line.find(' ', space1 + 1);
            if (space2 == std::string::npos) return false;
            request->method = line.substr(0, space1);
            request->target = line.substr(space1 + 1, space2 - space1 - 1);
            if (line.compare(space2 + 1, std::string::npos, "HTTP/1.1") != 0 &&
                line.compare(space2 + 1, std::string::npos, "HTTP/1.0") != 0) {
                return false;
            }
            continue;
        }
        const size_t colon = line.find(':');
        // Lines are split at CRLF, so a lone CR or LF left inside a line is refused.
        if (colon == std::string::npos || line.find('\r') != std::string::npos ||
            line.find('\n') != std::string::npos) {
            return false;
        }
        const std::string name = LowerCase(TrimBlanks(line.substr(0, colon)));
        const std::string value = TrimBlanks(line.substr(colon + 1));
        if (name == "content-length") {
            // Two different lengths leave the end of the body unknown.
            if (has_length && value != *content_length) return false;
            has_length = true;
            *content_length = value;
        } else if (name == "content-type") {
            *content_type = value;
        }
    }
    request->head = head;
    // An empty head, with no request line, fails.
    return !first;
}

// Dropping the state of connections that have closed keeps connections_ from growing with every
// new connection.
void RV1109UpgradeDevice::OnOpen(uint64_t /*id*/) { forgetClosed(); }

void RV1109UpgradeDevice::forgetClosed() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        it = IsOpen(it->first) ? std::next(it) : connections_.erase(it);
    }
}

void RV1109UpgradeDevice::OnData(uint64_t id, std::string& input) {
    // Bounded: each pass takes one request off the input or stops.
    for (int pass = 0; pass < 64 && !input.empty(); ++pass) {
        // The subscript operator creates the state on a connection's first data.
        Connection& connection = connections_[id];
        if (!connection.in_body) {
            const size_t end = input.find("\r\n\r\n");
            // An incomplete header waits for more data, unless it has already passed the limit.
            if (end == std::string::npos && input.size() <= kHeaderLimit) return;
            Request request;
            std::string content_type;
            std::string length_text;
            // A Content-Length that is longer than 12 characters or has any non-digit is refused.
            // That covers signs and spaces, and it keeps stoull in range. No Content-Length means
            // an empty body.
            if (end == std::string::npos || end > kHeaderLimit ||
                !readHead(input.substr(0, end + 4), &request, &content_type, &length_text) ||
                length_text.size() > 12 ||
                length_text.find_first_not_of("0123456789") != std::string::npos) {
                respond(id, 400, "Bad Request", std::string());
                Close(id);
                return;
            }
            request.body_size = length_text.empty() ? 0 : std::stoull(length_text);
            // The limit depends only on the target, before the method is looked at.
            const size_t limit = request.target == "/upload" ? kUploadLimit : kCommandLimit;
            if (request.body_size > limit) {
                respond(id, 413, "Payload Too Large", std::string());
                Close(id);
                return;
            }
            // Removes only the head. Body bytes that arrived in the same read stay in the input
            // for the copy below.
            input.erase(0, end + 4);
            connection.request = std::move(request);
            connection.content_type = content_type;
            connection.body.clear();
            connection.in_body = true;
            if (connection.request.target == "/upload") {
                // Resets the counter on the upload's header, so WaitForUploadBytes measures this
                // upload alone.
                Record([this] { upload_bytes_ = 0; });
                // Hung up while the client waits before the body: had firmware bytes been on
                // their way, the close would reset the connection instead of ending it.
                if (options_.fault == RV1109UpgradeFault::DisconnectMidUpload) {
                    Close(id);
                    return;
                }
            }
        }
        // Cannot underflow: at most the remaining wanted bytes are ever appended.
        const size_t wanted = connection.request.body_size - connection.body.size();
        const size_t taken = std::min(wanted, input.size());
        connection.body.append(input, 0, taken);
        input.erase(0, taken);
        if (connection.request.target == "/upload" && taken > 0) {
            const size_t received = connection.body.size();
            // Updated after each chunk, so a test can wait for a partial upload.
            Record([&] { upload_bytes_ = received; });
        }
        // A partial body keeps in_body set, so the next call skips header parsing and goes on
        // filling it.
        if (connection.body.size() < connection.request.body_size) return;
        connection.in_body = false;
        // in_body is cleared first, so a pipelined request behind this one starts with a header on
        // the next pass.
        answer(id, connection);
    }
}

void RV1109UpgradeDevice::answer(uint64_t id, Connection& connection) {
    Request& request = connection.request;
    int status = 200;
    const char* reason = "OK";
    int result = kBadRequest;
    std::string json;
    // A non-POST request gets 405 with an empty body, whatever its target.
    if (request.method != "POST") {
        status = 405;
        reason = "Method Not Allowed";
    } else if (request.target == "/update") {
        request.body = connection.body;
        // Uses the HTTP device's form splitter. A body that does not split gets an answer without
        // "Cmd", carrying only nResult kBadRequest.
        if (RV1109HttpDevice::SplitForm(connection.body, &request.user, &request.password,
                                        &request.cmd_data)) {
            result = command(connection, request, &request.cmd, &json);
        } else {
            Json::Value answer(Json::objectValue);
            answer["Content"]["nResult"] = result;
            json = compact(answer);
        }
    } else if (request.target == "/upload") {
        Upload taken;
        result = upload(connection, &taken);
        if (result == kOk) {
            // Each accepted upload overwrites the save file. A failed write goes unreported.
            if (!options_.save_path.empty()) {
                std::ofstream(options_.save_path, std::ios::binary | std::ios::trunc)
                    .write(taken.data.data(), static_cast<std::streamsize>(taken.data.size()));
            }
            // The data is moved into uploads_ only after it has been written out.
            Record([&] { uploads_.push_back(std::move(taken)); });
        }
        // The upload's answer names no command.
        Json::Value answer(Json::objectValue);
        answer["Content"]["nResult"] = result;
        json = compact(answer);
    } else {
        status = 404;
        reason = "Not Found";
    }
    // The body is dropped once handled. Only /update requests keep a copy in request.body.
    connection.body.clear();

    const bool answers = options_.fault != RV1109UpgradeFault::Silence;
    // The recorded result is -1 when nothing is answered or the status is not 200.
    request.result = answers && status == 200 ? result : -1;
    // Recorded before sending, so a waiting test sees the request even when no answer follows.
    Record([&] { requests_.push_back(request); });
    if (!answers) return;
    if (options_.fault == RV1109UpgradeFault::Garbage) {
        // The junk goes out ahead of the real response on the same connection, so the client reads
        // junk and then a valid reply.
        Send(id, std::string(kGarbage, sizeof(kGarbage) - 1));
    }
    // Only a 200 becomes 500, with its JSON body kept. A 404 or 405 is left as it is.
    if (options_.fault == RV1109UpgradeFault::Status500 && status == 200) {
        status = 500;
        reason = "Internal Server Error";
    }
    respond(id, status, reason, json);
    const bool rebooting =
        request.cmd == "ReqSetManualRebootSet" ||
        (request.cmd == "ReqUpdateFile" && options_.fault == RV1109UpgradeFault::OutOfStep);
    if (rebooting && result == kOk) {
        // The close runs after kRebootDelay, and only if the client has not closed the connection
        // in the meantime.
        After(kRebootDelay, [this, id] {
            if (IsOpen(id)) Close(id);
        });
    }
}

// Fills *answer_json and returns its nResult. Without a string "Cmd" and an object "Content" the
// answer holds only nResult kBadRequest and *cmd is left unset. Credentials are checked before any
// command. A known command name with unaccepted Content, or an unknown command, keeps kBadRequest.
int RV1109UpgradeDevice::command(Connection& connection, const Request& request, std::string* cmd,
                                 std::string* answer_json) {
    Json::Value document;
    Json::Reader reader;
    const Json::Value* name = nullptr;
    const Json::Value* parameters = nullptr;
    if (reader.parse(request.cmd_data, document, false) && document.isObject()) {
        name = memberOf(document, "Cmd");
        parameters = memberOf(document, "Content");
    }
    Json::Value answer(Json::objectValue);
    Json::Value content(Json::objectValue);
    int result = kBadRequest;
    if (name != nullptr && name->isString() && parameters != nullptr && parameters->isObject()) {
        *cmd = name->asString();
        answer["Cmd"] = cmd->compare(0, 3, "Req") == 0 ? "Asw" + cmd->substr(3) : "AswUnknown";
        if (request.user != options_.username || request.password != options_.password) {
            result = kAuthFailed;
        } else if (*cmd == "ReqUpdateFile") {
            const Json::Value* type = memberOf(*parameters, "FileType");
            const Json::Value* size = memberOf(*parameters, "FileSize");
            // FileType must be an int equal to 2 and FileSize a positive 64-bit integer.
            if (type == nullptr || !type->isInt() || type->asInt() != 2 || size == nullptr ||
                !size->isInt64() || size->asInt64() <= 0) {
                result = kBadRequest;
            } else if (options_.fault == RV1109UpgradeFault::Reject) {
                result = kRejected;
            } else {
                // A new announcement clears any earlier upload's status on this connection, so
                // polling starts over.
                connection.announced = size->asInt64();
                connection.firmware = false;
                connection.progress = 0;
                result = kOk;
                if (options_.fault == RV1109UpgradeFault::OutOfStep) {
                    answer["Cmd"] = "AswSetManualRebootSet";
                } else if (options_.fault == RV1109UpgradeFault::NoCmd) {
                    // Under NoCmd the answer lacks its "Cmd" member.
                    answer.removeMember("Cmd");
                }
            }
        } else if (*cmd == "ReqGetUpdateStatus") {
            // Before firmware has arrived on this connection the status is 0 and the stored
            // progress is reported unchanged.
            int update_status = 0;
            if (options_.fault == RV1109UpgradeFault::NoCmd) {
                // Under NoCmd the status reports the update as done straight away.
                connection.progress = 100;
                update_status = 2;
            } else if (connection.firmware) {
                // The device writes the firmware on its own: the progress rises with time, and
                // at least a step per question.
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - connection.firmware_at);
                // With step_ms 500, progress_step 10 and 1700 ms elapsed, by_time is 1700 / 500 *
                // 10 = 30, the division truncating first. A stored 10 then gives max(20, 30) = 30.
                // A step_ms of zero or less jumps to 100.
                const int64_t by_time =
                    options_.step_ms.count() > 0
                        ? elapsed.count() / options_.step_ms.count() * options_.progress_step
                        : 100;
                int64_t progress =
                    std::max<int64_t>(connection.progress + options_.progress_step, by_time);
                progress = std::min<int64_t>(progress, 100);
                if (options_.fault == RV1109UpgradeFault::Stall) {
                    // Under Stall the progress never passes stall_at, so the update never finishes
                    // if stall_at is below 100.
                    progress = std::min<int64_t>(progress, options_.stall_at);
                }
                connection.progress = static_cast<int>(progress);
                // 2 means finished at 100, and 1 means still writing.
                update_status = connection.progress >= 100 ? 2 : 1;
            }
            content["UpdateStatus"] = update_status;
            content["Progress"] = connection.progress;
            result = kOk;
        } else if (*cmd == "ReqSetManualRebootSet") {
            // Only confirms the order. answer() schedules the close afterwards.
            result = kOk;
        }
    }
    // nResult is always present. UpdateStatus and Progress appear only for the status command.
    content["nResult"] = result;
    answer["Content"] = content;
    *answer_json = compact(answer);
    return result;
}

int RV1109UpgradeDevice::upload(Connection& connection, Upload* taken) {
    // Fails when the content type gives no boundary or the multipart body holds no file part.
    if (!ReadMultipart(connection.body, MultipartBoundary(connection.content_type), taken)) {
        return kBadRequest;
    }
    // Only the firmware announced on this connection, and all of it.
    if (connection.announced < 0 ||
        static_cast<int64_t>(taken->data.size()) != connection.announced) {
        return kBadRequest;
    }
    connection.firmware = true;
    // Starts the clock that ReqGetUpdateStatus turns into progress.
    connection.firmware_at = std::chrono::steady_clock::now();
    connection.progress = 0;
    return kOk;
}

void RV1109UpgradeDevice::respond(uint64_t id, int status, const char* reason,
                                  const std::string& body) {
    // Always announces keep-alive, even when a close follows straight after.
    Send(id, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
}

}  // namespace kestrine::devsim
