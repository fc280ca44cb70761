#pragma once

#include <cstddef>
#include <string>

#include "Kestrine/settings/HttpText.h"

namespace kestrine {

// The request targets of the camera's CGI interface; values go in unchanged.
std::string Vuzo268SetSerialTarget(const std::string& serial);
std::string Vuzo268SetModelTarget(const std::string& model);
std::string Vuzo268QueryTarget();

// A whole CGI request: request line, Host, keep-alive, the login line and the empty line. Empty
// when a text would break its line (a control character in any of them).
std::string Vuzo268CgiRequest(const std::string& target, const std::string& host,
                              const std::string& user, const std::string& passwd);

// One answer of the CGI interface, collected across reads: an HTTP response (or a bare
// document) whose XML starts at the first '<'.
class Vuzo268CgiAnswer {
public:
    static constexpr size_t kLimit = 64 * 1024;
    static constexpr size_t kSerialMax = 32;
    static constexpr size_t kModelMax = 180;

    // Done when a whole document was read and walked; Corrupt when no document can come of the
    // bytes (no '<' in a whole body, a document that does not parse, or one over the limit).
    AnswerStatus Feed(const void* data, size_t count);
    void Reset();

    // After Corrupt: the XML did not parse (rather than there being none).
    bool parse_failed() const { return parse_failed_; }
    // After Done: 1 when a node said "Successfully" in a successful response, else 0.
    int result() const { return result_; }
    // After Done: the values of the SerialNum and Model nodes, cut to their fields.
    const std::string& serial_num() const { return serial_num_; }
    const std::string& model() const { return model_; }

private:
    enum class Walk { NoDocument, Failed, Walked };
    Walk walk(const std::string& text);

    HttpAnswer http_{kLimit};
    bool parse_failed_ = false;
    int result_ = 0;
    std::string serial_num_;
    std::string model_;
};

}  // namespace kestrine
