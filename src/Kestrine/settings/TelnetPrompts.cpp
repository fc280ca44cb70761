/*
 * Scans telnet output for a fixed set of prompt texts across piece boundaries, carrying a short
 * tail between calls in tail_.
 */
#include "Kestrine/settings/TelnetPrompts.h"

namespace kestrine {

namespace {

struct Marker {
    const char* text;
    TelnetPrompt prompt;
};

constexpr Marker kMarkers[] = {
    {"ipc login", TelnetPrompt::Login},
    {"Password", TelnetPrompt::Password},
    {"Welcome", TelnetPrompt::Welcome},
    {"mcu_mode.txt", TelnetPrompt::ModeFile},
};

}  // namespace

TelnetPrompt TelnetPromptScanner::Feed(const void* data, size_t count) {
    std::string window;
    // The tail is moved into the window, so a match returns with tail_ left empty for the next
    // call.
    window.swap(tail_);
    if (data != nullptr) window.append(static_cast<const char*>(data), count);
    for (const Marker& marker : kMarkers) {
        if (window.find(marker.text) != std::string::npos) return marker.prompt;
    }
    // Keeps the last kTailMax bytes: 11 is one less than the 12 characters of "mcu_mode.txt".
    if (window.size() > kTailMax) window.erase(0, window.size() - kTailMax);
    tail_.swap(window);
    return TelnetPrompt::None;
}

}  // namespace kestrine
