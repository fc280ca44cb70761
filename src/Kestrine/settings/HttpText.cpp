/*
 * Assembles one HTTP response from the pieces a connection delivers. Feed appends bytes within
 * limit_ and decides whether the data starts with "HTTP/" or is a bare document. For a header it
 * finds the first empty line and hands the header to parseHeader, which records the status code
 * and the body offset. When there is a single Content-Length and no chunked transfer, parseHeader
 * also records the body length. Document cuts the body out, stopping at that length and at any
 * zero byte, and Reset clears everything so one object can serve successive answers.
 */
#include "Kestrine/settings/HttpText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kestrine {

namespace {

constexpr char kHttpPrefix[] = "HTTP/";
// Length of "HTTP/" without its terminating zero, which is 5.
constexpr size_t kHttpPrefixLength = sizeof(kHttpPrefix) - 1;
// A device's header is a few hundred bytes; one that never ends is not a header.
constexpr size_t kHeaderLimit = 8192;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs only, so a value written as " 42\t" becomes "42".
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

bool IsHttpLineSafe(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass, so UTF-8 text is allowed; only C0 controls and DEL are
        // refused.
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

void HttpAnswer::Reset() {
    data_.clear();
    header_done_ = false;
    bare_ = false;
    framed_ = false;
    body_start_ = 0;
    content_length_ = 0;
    status_ = 0;
}

AnswerStatus HttpAnswer::Feed(const void* data, size_t count) {
    if (data != nullptr && count > 0) {
        // Written as a subtraction so that the sum cannot overflow; data_ grows only through this
        // check, so limit_ - data_.size() does not wrap.
        if (count > limit_ - data_.size()) return AnswerStatus::Corrupt;
        data_.append(static_cast<const char*>(data), count);
    }
    if (!header_done_ && !bare_) {
        // Compares only as many bytes as have arrived, so "HT" still counts as a possible header;
        // once a byte differs, bare_ stays set until Reset.
        const size_t compared = std::min(data_.size(), kHttpPrefixLength);
        if (data_.compare(0, compared, kHttpPrefix, compared) != 0) {
            bare_ = true;
        } else {
            // The header ends at the first empty line; devices differ in CR LF or LF alone.
            const size_t crlf = data_.find("\r\n\r\n");
            const size_t lf = data_.find("\n\n");
            size_t end = std::string::npos;
            size_t separator = 0;
            // When both separators occur, the earlier one wins: for "A\n\nB\r\n\r\n" the LF pair
            // at index 1 ends the header, with separator 2.
            if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
                end = crlf;
                separator = 4;
            } else if (lf != std::string::npos) {
                end = lf;
                separator = 2;
            }
            if (end == std::string::npos) {
                return data_.size() > kHeaderLimit ? AnswerStatus::Corrupt : AnswerStatus::NeedMore;
            }
            const AnswerStatus header = parseHeader(end, separator);
            // On success parseHeader returns NeedMore, so a parsed header falls through to the
            // framed-body check with the bytes already buffered.
            if (header != AnswerStatus::NeedMore) return header;
        }
    }
    // Bytes beyond content_length_ are tolerated here; length() reports where this answer ends.
    if (framed_ && data_.size() - body_start_ >= content_length_) return AnswerStatus::Done;
    return AnswerStatus::NeedMore;
}

AnswerStatus HttpAnswer::parseHeader(size_t header_end, size_t separator) {
    // Status line: HTTP/x.y NNN reason
    const size_t line_end = data_.find('\n');
    const std::string status_line = data_.substr(0, line_end);
    const size_t space = status_line.find(' ');
    if (space == std::string::npos || status_line.size() < space + 4) return AnswerStatus::Corrupt;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        const char digit = status_line[i];
        if (digit < '0' || digit > '9') return AnswerStatus::Corrupt;
        status = status * 10 + (digit - '0');
    }
    bool has_length = false;
    bool chunked = false;
    size_t length = 0;
    size_t position = line_end + 1;
    while (position < header_end) {
        size_t next = data_.find('\n', position);
        // A line is clipped at header_end, so the search never reads into the body.
        if (next == std::string::npos || next > header_end) next = header_end;
        std::string line = data_.substr(position, next - position);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        position = next + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            // Nine digits at most keep the value below 10^9, so stoul cannot go out of range.
            if (value.empty() || value.size() > 9 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                return AnswerStatus::Corrupt;
            }
            const size_t parsed = std::stoul(value);
            // Two different lengths leave the end of the body unknown.
            if (has_length && parsed != length) return AnswerStatus::Corrupt;
            has_length = true;
            length = parsed;
        } else if (name == "transfer-encoding" &&
                   lower(value).find("chunked") != std::string::npos) {
            chunked = true;
        }
    }
    body_start_ = header_end + separator;
    // With chunked transfer, any Content-Length is ignored: the body stays unframed and is handed
    // over as received.
    if (has_length && !chunked) {
        // A declared body that cannot fit within limit_ together with the header is rejected at
        // once, before its bytes arrive.
        if (length > limit_ - body_start_) return AnswerStatus::Corrupt;
        framed_ = true;
        content_length_ = length;
    }
    status_ = status;
    header_done_ = true;
    return AnswerStatus::NeedMore;
}

std::string HttpAnswer::Document() const {
    // Before the header is complete there is no body offset, so nothing is returned.
    if (!bare_ && !header_done_) return std::string();
    size_t length = data_.size() - body_start_;
    if (framed_) length = std::min(length, content_length_);
    const char* body = data_.data() + body_start_;
    // A zero byte ends the document, so a body "{}\0junk" yields "{}".
    const void* zero = std::memchr(body, '\0', length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - body);
    return std::string(body, length);
}

}  // namespace kestrine
