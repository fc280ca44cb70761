/*
 * Assembles the raw HTTP requests of an RV1109 upgrade as strings. requestHead writes the request
 * line, Host, keep-alive and Content-Length, ending after one CRLF. Each caller then adds its own
 * content type, if any, and the blank line that closes the header. For the /update commands,
 * Content-Length is measured on the finished form body, so credentials and the styled JSON are
 * counted exactly as sent.
 */
#include "Kestrine/upgrade/RV1109UpgradeRequests.h"

#include <json/value.h>

namespace kestrine {

namespace {

// The boundary the device's own web page uses; the device looks for exactly this one.
constexpr char kBoundary[] = "----WebKitFormBoundary5ip4L8IzGPNHmr41";

std::string form(const std::string& user, const std::string& passwd, const std::string& data) {
    return "ReqUserName=" + user + "&ReqUserPwd=" + passwd + "&CmdData=" + data;
}

std::string requestHead(const char* path, const std::string& host, size_t body_length) {
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body_length) + "\r\n";
}

// A short command without parameters, sent with a form content type.
std::string formCommand(const std::string& host, const std::string& user, const std::string& passwd,
                        const char* cmd) {
    const std::string body =
        form(user, passwd, std::string("{\"Cmd\":\"") + cmd + "\",\"Content\":{}}");
    return requestHead("/update", host, body.size()) +
           "Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\n\r\n" + body;
}

}  // namespace

std::string RV1109FirmwareName(const std::string& path) {
    // Either separator counts: "C:\fw\a.bin" and "fw/a.bin" both give "a.bin". A path without a
    // separator is returned whole, and one ending in a separator gives an empty name.
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string RV1109PartHead(const std::string& file_name) {
    return std::string("--") + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string RV1109PartEnd() { return std::string("\r\n--") + kBoundary + "--\r\n"; }

std::string RV1109UpdateFileDocument(int64_t file_size) {
    Json::Value document(Json::objectValue);
    document["Cmd"] = "ReqUpdateFile";
    document["Content"]["FileType"] = 2;
    document["Content"]["FileSize"] = static_cast<Json::Int64>(file_size);
    // The styled writer adds newlines and indentation, and the request's Content-Length is
    // measured on this exact text. The Int64 cast keeps sizes beyond the int range exact.
    return document.toStyledString();
}

std::string RV1109UpdateFileRequest(const std::string& host, const std::string& user,
                                    const std::string& passwd, int64_t file_size) {
    const std::string body = form(user, passwd, RV1109UpdateFileDocument(file_size));
    // Unlike formCommand, no content type is added here; the header is closed directly with the
    // blank line.
    return requestHead("/update", host, body.size()) + "\r\n" + body;
}

std::string RV1109UploadHeader(const std::string& host, int64_t body_length) {
    // Content-Length is body_length as given, so it has to count the part head, the firmware bytes
    // and RV1109PartEnd together.
    return requestHead("/upload", host, static_cast<size_t>(body_length)) +
           "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n\r\n";
}

std::string RV1109StatusRequest(const std::string& host, const std::string& user,
                                const std::string& passwd) {
    return formCommand(host, user, passwd, "ReqGetUpdateStatus");
}

std::string RV1109RebootRequest(const std::string& host, const std::string& user,
                                const std::string& passwd) {
    return formCommand(host, user, passwd, "ReqSetManualRebootSet");
}

}  // namespace kestrine
