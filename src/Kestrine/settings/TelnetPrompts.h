#pragma once

#include <cstddef>
#include <string>

namespace kestrine {

// What a camera's telnet output asks for, in the order the texts are tested.
enum class TelnetPrompt {
    None,
    Login,     // "ipc login"
    Password,  // "Password"
    Welcome,   // "Welcome"
    ModeFile,  // "mcu_mode.txt"
};

// Finds the prompts in telnet output as it arrives. Each piece is tested for the texts in their
// fixed order and the first one found wins; the rest of the piece is spent. A text cut between
// two pieces is still found, because the tail of a piece without a match is kept for the next.
// Zero bytes (telnet's CR NUL, option bytes) are scanned over like any other.
class TelnetPromptScanner {
public:
    TelnetPrompt Feed(const void* data, size_t count);
    void Reset() { tail_.clear(); }
    // The bytes kept from earlier pieces; never a whole prompt.
    const std::string& tail() const { return tail_; }

    // The longest text looked for, less one: the most a tail needs to keep.
    static constexpr size_t kTailMax = 11;

private:
    std::string tail_;
};

}  // namespace kestrine
