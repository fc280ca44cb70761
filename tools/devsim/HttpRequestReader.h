#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kestrine::devsim {

// ASCII lower case, as header names and tokens compare.
std::string LowerCase(std::string text);
// Without the spaces and tabs around it.
std::string TrimBlanks(const std::string& text);

// One HTTP request as a device's web server sees it.
struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // name (as sent), value (trimmed)
    std::vector<std::string> bare_lines;  // header lines without a name, as sent
    std::string body;
    std::string raw;  // the request's bytes, header and body

    // The value of the first header of that name (any case); empty when absent.
    std::string Header(const std::string& name) const;
};

// Takes requests off the front of a connection's input, framing each body by Content-Length
// across reads; what follows stays for the next request (keep-alive, pipelining).
class HttpRequestReader {
public:
    enum class Result { NeedMore, Request, Bad };

    // Largest request header and body a device accepts.
    static constexpr size_t kHeaderLimit = 8192;
    static constexpr size_t kBodyLimit = 64 * 1024;

    // Takes one request from input when it is complete.
    static Result Take(std::string& input, HttpRequest* request);
};

}  // namespace kestrine::devsim
