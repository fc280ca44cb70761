/*
 * Parses HTTP/1.x requests step by step from the bytes a connection has gathered so far. Each
 * request is framed by the blank line that ends its header and by its Content-Length. Take is
 * called after every read with the same growing buffer. It returns NeedMore until a whole request
 * is there, then moves the parsed request out and erases exactly that request's bytes, so anything
 * pipelined after it stays for the next call. Header lookups go through the case-folding helpers
 * defined here, so names match in any case.
 */
#include "HttpRequestReader.h"

#include <cctype>

namespace kestrine::devsim {

std::string LowerCase(std::string text) {
    // The cast through unsigned char matters because std::tolower has undefined behaviour for
    // negative char values, which bytes above 0x7F become on signed-char platforms.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns an empty string when the text is only spaces and tabs; "  a b\t" gives "a b". Other
// whitespace, such as a stray CR, is kept.
std::string TrimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string HttpRequest::Header(const std::string& name) const {
    // A linear scan that lowercases each stored name on every comparison; with duplicate headers
    // the first one sent wins.
    const std::string wanted = LowerCase(name);
    for (const auto& header : headers) {
        if (LowerCase(header.first) == wanted) return header.second;
    }
    return std::string();
}

HttpRequestReader::Result HttpRequestReader::Take(std::string& input, HttpRequest* request) {
    const size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos) {
        // With no terminator yet, more than kHeaderLimit buffered bytes can never become an
        // accepted request, so Bad lets the caller drop the connection instead of buffering
        // forever.
        return input.size() > kHeaderLimit ? Result::Bad : Result::NeedMore;
    }
    // end is the offset of the terminator, so the request line plus header fields, without the
    // final CRLFCRLF, may be at most kHeaderLimit bytes.
    if (end > kHeaderLimit) return Result::Bad;
    HttpRequest parsed;
    size_t position = 0;
    bool first = true;
    while (position < end) {
        size_t next = input.find("\r\n", position);
        // The last line's CRLF is the first half of the terminator; clamping next to end keeps it
        // out of the line.
        if (next == std::string::npos || next > end) next = end;
        const std::string line = input.substr(position, next - position);
        // After the last line, position becomes end + 2, which ends the loop.
        position = next + 2;
        if (first) {
            first = false;
            const size_t space1 = line.find(' ');
            // The request line needs two spaces: "POST /onvif/device_service HTTP/1.1" gives
            // method POST, target /onvif/device_service and version HTTP/1.1. Any further spaces
            // end up inside version.
            const size_t space2 = line.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
            if (space1 == std::string::npos || space2 == std::string::npos) return Result::Bad;
            parsed.method = line.substr(0, space1);
            parsed.target = line.substr(space1 + 1, space2 - space1 - 1);
            parsed.version = line.substr(space2 + 1);
            if (parsed.version.compare(0, 5, "HTTP/") != 0) return Result::Bad;
            continue;
        }
        // A bare CR or LF inside a line is how a header gets smuggled in; refuse it.
        if (line.find_first_of("\r\n") != std::string::npos) return Result::Bad;
        const size_t colon = line.find(':');
        const size_t equals = line.find('=');
        // A line with no ':' at all, or whose first '=' comes before its first ':', is kept whole.
        // So "a=b:c" is bare, while "X: a=b" is a header.
        if (colon == std::string::npos || (equals != std::string::npos && equals < colon)) {
            parsed.bare_lines.push_back(line);
        } else {
            // The name is kept as sent, without trimming; only the value loses its surrounding
            // spaces and tabs.
            parsed.headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
        }
    }
    size_t length = 0;
    const std::string content_length = parsed.Header("Content-Length");
    if (!content_length.empty()) {
        // At most six decimal digits, so std::stoul can neither throw nor overflow; signs, blanks
        // and hex are refused.
        if (content_length.size() > 6 ||
            content_length.find_first_not_of("0123456789") != std::string::npos) {
            return Result::Bad;
        }
        length = std::stoul(content_length);
        if (length > kBodyLimit) return Result::Bad;
    }
    const size_t body_start = end + 4;
    // body_start never passes input.size(), because the terminator lies inside input, so this
    // subtraction cannot wrap.
    if (input.size() - body_start < length) return Result::NeedMore;
    parsed.body = input.substr(body_start, length);
    parsed.raw = input.substr(0, body_start + length);
    input.erase(0, body_start + length);
    *request = std::move(parsed);
    return Result::Request;
}

}  // namespace kestrine::devsim
