#pragma once

#include <string>

namespace kestrine::tool {

// Text from a device (or a file) made safe for a terminal line: control characters (C0, DEL,
// and C1 whether raw or UTF-8 encoded) and bytes that are not UTF-8 are shown as escapes ("\r",
// "\n", "\t", "\x1b"), and a backslash as "\\", so no escape sequence or line break of the device
// reaches the terminal and every byte stays visible. Printable UTF-8 passes unchanged.
std::string Printable(const std::string& text);

}  // namespace kestrine::tool
