// Hex text and string helpers on arbitrary input. Layout of an input: two bytes of digit count
// (signed, little-endian), one delimiter byte for split, then the text. Output buffers are sized
// exactly from the count, so any write or read beyond them is a sanitizer report.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kestrine/runtime/XTools.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

bool IsSpace(char c) { return c >= 0 && std::isspace(static_cast<unsigned char>(c)) != 0; }

void CheckHexStrToBytes(const std::string& text, int count) {
    std::vector<unsigned char> bytes(count > 0 ? static_cast<size_t>(count) / 2 : 0);
    const int written = HexStrToBytes(text, bytes.data(), count);
    Require(written == ((count >= 1 && count % 4 == 0) ? count / 2 : 0));
    if (written == 0) return;

    // Bytes to upper-case text and back again, through both parsers.
    std::vector<char> digits(2 * static_cast<size_t>(written));
    hex2str(bytes.data(), written, digits.data());
    for (char c : digits)
        Require(std::isxdigit(static_cast<unsigned char>(c)) &&
                !std::islower(static_cast<unsigned char>(c)));
    std::string hex(digits.begin(), digits.end());

    std::vector<unsigned char> again(bytes.size());
    Require(HexStrToBytes("0x" + hex, again.data(), count) == written);
    Require(again == bytes);

    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fill(again.begin(), again.end(), 0);
    Require(str2hex(hex.c_str(), static_cast<int>(hex.size()), again.data()) == 0);
    Require(again == bytes);
}

void CheckStr2Hex(const std::string& text, int count) {
    // A heap copy ending in exactly one zero, as the function reads up to it at most.
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    std::vector<unsigned char> out(count > 0 ? (static_cast<size_t>(count) + 1) / 2 : 1);
    const int result = str2hex(copy.get(), count, out.data());
    Require(result == ((copy[0] == '\0' || count < 1) ? -1 : 0));
}

void CheckSplit(const std::string& text, char delim) {
    // The pieces joined again give the text, less one delimiter at its very end.
    const std::vector<std::string> pieces = XTools::split(text, delim);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += delim;
        joined += pieces[i];
    }
    std::string expected = text;
    if (!expected.empty() && expected.back() == delim) expected.pop_back();
    Require(joined == expected);
    XTools::split(text.c_str(), delim);
}

void CheckTrim(const std::string& text) {
    std::string trimmed = text;
    XTools::trim(trimmed);
    Require(trimmed.empty() || (!IsSpace(trimmed.front()) && !IsSpace(trimmed.back())));
    Require(text.find(trimmed) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // str2hex reports invalid text on standard output; libFuzzer's own output is on stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Up to about twice the longest text: beyond the text's end, but no larger than needed.
    const int count = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8))) % 10000;
    const char delim = static_cast<char>(data[2]);
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    CheckHexStrToBytes(text, count);
    CheckStr2Hex(text, count);
    CheckSplit(text, delim);
    CheckTrim(text);
    return 0;
}
