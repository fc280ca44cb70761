/*
 * Simulates the camera's HTTP CGI interface on top of DeviceServer connections. OnData takes each
 * complete request from a connection's input, checks any login header line against the configured
 * user and password, and passes authorised GETs to handle, which reads or changes the serial
 * number and model kept in options_ under mutex_. Each request is recorded in exchanges_ through
 * Record, and that list is what exchanges() and WaitForExchanges read. The device's fault setting
 * then decides what goes back: a normal XML page, status 500, nothing, an early close or raw
 * garbage.
 */
#include "Vuzo268CgiDevice.h"

#include <regex>
#include <utility>

namespace kestrine::devsim {

namespace {

const char kGarbage[] = "\x00\x01<<<?xml \xfe\xff</Response><";

// Content-Length is the body's byte count, so an empty body gives "Content-Length: 0"; keep-alive
// lets further requests share the connection.
std::string response(int status, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// Covers only the statuses this device produces; anything else, such as the 500 forced by
// WrongStatus, falls to the default.
const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        default:
            return "Internal Server Error";
    }
}

}  // namespace

Vuzo268CgiDevice::Vuzo268CgiDevice(Options options)
    : DeviceServer(options.fault), options_(std::move(options)) {}

Vuzo268CgiDevice::~Vuzo268CgiDevice() { Stop(); }

std::vector<Vuzo268CgiDevice::Exchange> Vuzo268CgiDevice::exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

bool Vuzo268CgiDevice::WaitForExchanges(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return exchanges_.size() >= count; }, timeout);
}

std::string Vuzo268CgiDevice::serial_num() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.serial_num;
}

std::string Vuzo268CgiDevice::model() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.model;
}

// The result is inserted without escaping; ResultPage("Failed") ends in "<Result>Failed</Result>".
std::string Vuzo268CgiDevice::ResultPage(const char* result) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n"
               "<Group>DeviceInfo</Group>\n<Result>") +
           result + "</Result>\n</Response>\n";
}

std::string Vuzo268CgiDevice::InfoPage(const std::string& serial_num, const std::string& model) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n<Group>DeviceInfo</Group>\n"
           "<SerialNum>" +
           serial_num + "</SerialNum>\n<Model>" + model +
           "</Model>\n<Result>Successfully</Result>\n</Response>\n";
}

// regex_match must match the whole line, so "rem_password=pw; SU=admin;" gives password "pw" and
// user "admin"; the greedy first group splits at the last "; SU=".
bool Vuzo268CgiDevice::ParseLogin(const std::string& line, std::string* user,
                                  std::string* password) {
    static const std::regex pattern("rem_password=(.*); SU=(.*);");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) return false;
    *password = match[1];
    *user = match[2];
    return true;
}

std::string Vuzo268CgiDevice::handle(const std::string& target, int* status) {
    static const char kSet[] = "/cgi/sys_set?Group=DeviceInfo&";
    static const std::regex serial("[0-9A-Za-z]{3,32}");
    static const std::regex model("[0-9A-Za-z_-]{3,32}");
    *status = 200;
    if (target == "/cgi/sys_get?Group=DeviceInfo") {
        std::lock_guard<std::mutex> lock(mutex_);
        return InfoPage(options_.serial_num, options_.model);
    }
    // sizeof minus one drops the terminating NUL so only the prefix text is compared.
    if (target.compare(0, sizeof(kSet) - 1, kSet) == 0) {
        const std::string assignment = target.substr(sizeof(kSet) - 1);
        // Splits at the first '='; with none, the whole remainder is the name and the value is
        // empty, which neither pattern accepts. "Model=VZ-268&x=1" fails because '&' is outside
        // the model pattern.
        const size_t equals = assignment.find('=');
        const std::string name = assignment.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : assignment.substr(equals + 1);
        if (name == "SerialNum" && std::regex_match(value, serial)) {
            Record([&] { options_.serial_num = value; });
            return ResultPage("Successfully");
        }
        if (name == "Model" && std::regex_match(value, model)) {
            Record([&] { options_.model = value; });
            return ResultPage("Successfully");
        }
        return ResultPage("Failed");
    }
    *status = 404;
    return ResultPage("Failed");
}

void Vuzo268CgiDevice::OnOpen(uint64_t /*id*/) {}

void Vuzo268CgiDevice::OnData(uint64_t id, std::string& input) {
    // Handles up to 64 pipelined requests per call, answering them in order; anything after the
    // 64th is not handled in this call.
    for (int pass = 0; pass < 64; ++pass) {
        Exchange exchange;
        const HttpRequestReader::Result taken = HttpRequestReader::Take(input, &exchange.request);
        if (taken == HttpRequestReader::Result::NeedMore) return;
        if (taken == HttpRequestReader::Result::Bad) {
            Send(id, response(400, "Bad Request", std::string()));
            Close(id);
            return;
        }
        std::string user;
        std::string password;
        // Each login line overwrites the result, so the last one decides; with no login line the
        // request stays unauthorised.
        for (const std::string& line : exchange.request.bare_lines) {
            if (ParseLogin(line, &user, &password)) {
                exchange.authorised = user == options_.username && password == options_.password;
            }
        }
        // RefuseAuth denies even correct credentials.
        if (fault() == DeviceFault::RefuseAuth) exchange.authorised = false;
        // An unauthorised GET gets 401 with an Unauthorized page; any other method gets 404
        // whatever its credentials.
        int status = 401;
        std::string page = ResultPage("Unauthorized");
        if (exchange.request.method != "GET") {
            status = 404;
            page = ResultPage("Failed");
        } else if (exchange.authorised) {
            page = handle(exchange.request.target, &status);
        }
        // Only the status changes; the page from handle is still sent, with the reason "Internal
        // Server Error".
        if (fault() == DeviceFault::WrongStatus) status = 500;
        switch (fault()) {
            // The exchange is recorded with an empty answer and nothing is sent.
            case DeviceFault::Silence:
                Record([&] { exchanges_.push_back(exchange); });
                break;
            // Returning here leaves any further pipelined requests unhandled.
            case DeviceFault::CloseEarly:
                Record([&] { exchanges_.push_back(exchange); });
                Close(id);
                return;
            case DeviceFault::Garbage:
                // Built with an explicit length so the embedded NUL bytes survive. It is sent
                // bare, with no HTTP headers.
                exchange.answer = std::string(kGarbage, sizeof(kGarbage) - 1);
                Record([&] { exchanges_.push_back(exchange); });
                Send(id, exchange.answer);
                break;
            default:
                // The exchange keeps only the XML body; the headers are added in the send.
                exchange.answer = page;
                Record([&] { exchanges_.push_back(exchange); });
                Send(id, response(status, reasonOf(status), page));
                break;
        }
    }
}

}  // namespace kestrine::devsim
