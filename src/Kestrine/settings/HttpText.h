#pragma once

#include <cstddef>
#include <string>

namespace kestrine {

// True when text may go into an HTTP request line or header: no CR, LF or other control
// character, so that it cannot end the line or start one of its own.
bool IsHttpLineSafe(const std::string& text);

// A fixed-size text field of a host record as a string: up to its first zero, never past the
// field, even when the host left no zero in it.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

// Where an answer parser stands after the bytes fed so far.
enum class AnswerStatus {
    NeedMore,  // the answer is not complete yet
    Done,      // a whole answer was read
    Corrupt,   // the bytes can never become an answer
};

// Collects one HTTP response from the pieces a connection delivers. With a Content-Length the
// body ends after that many bytes; without one (or with chunked transfer) the body is open-ended
// and the caller decides, from the document in it, whether it is complete. Bytes that do not
// begin with "HTTP/" are taken as a bare document without a header.
class HttpAnswer {
public:
    // limit bounds what is kept of one answer, header included.
    explicit HttpAnswer(size_t limit) : limit_(limit) {}

    // Appends received bytes. NeedMore while the header or a framed body is incomplete and for
    // every open-ended body; Done once a framed body is whole; Corrupt for a malformed header, a
    // body over the limit or a header that never ends.
    AnswerStatus Feed(const void* data, size_t count);
    // Forgets the answer, for the next one on the same connection.
    void Reset();

    // The body so far (the whole text for a bare document), up to its first zero byte.
    std::string Document() const;
    // Whether the body's end is known (Content-Length) and reached.
    bool framed() const { return framed_; }
    // The answer's bytes among those fed, header included: through the end of a framed body
    // (what follows belongs to the next answer), otherwise all of them.
    size_t length() const { return framed_ ? body_start_ + content_length_ : data_.size(); }
    // The status code of the response; 0 for a bare document or before the header is complete.
    int status() const { return status_; }
    bool header_done() const { return header_done_; }
    // Whether the document has begun: the header is complete, or there is none.
    bool document_started() const { return bare_ || header_done_; }

private:
    AnswerStatus parseHeader(size_t header_end, size_t separator);

    size_t limit_;
    std::string data_;
    bool header_done_ = false;
    bool bare_ = false;
    bool framed_ = false;
    size_t body_start_ = 0;
    size_t content_length_ = 0;
    int status_ = 0;
};

}  // namespace kestrine
