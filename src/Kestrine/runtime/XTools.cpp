/*
 * Holds small text helpers: white-space trimming, splitting at one delimiter, a diagnostic
 * stopwatch, conversions between hexadecimal text and bytes, a case-blind comparison and
 * narrow/wide conversion through TextCodec. The functions share no state, except the stopwatch's
 * single process-wide timestamp.
 */
#include "Kestrine/runtime/XTools.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Kestrine/platform/MonotonicClock.h"
#include "Kestrine/platform/TextCodec.h"

using kestrine::platform::MonotonicClock;
using kestrine::platform::TextCodec;

namespace {

// isspace of the character taken as a signed 8-bit value; negative values are never space.
bool isSpace(char c) {
    // Bytes from 0x80 up become negative here and count as non-space, so isspace never sees a
    // negative value other than EOF, for which it is undefined.
    const int v = static_cast<signed char>(c);
    return v >= 0 && std::isspace(v) != 0;
}

}  // namespace

std::string& XTools::ltrim(std::string& s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    // Erasing once after the scan costs one shift of the rest, however many spaces lead.
    s.erase(0, i);
    return s;
}

std::string& XTools::rtrim(std::string& s) {
    size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1])) --n;
    s.erase(n);
    return s;
}

// rtrim runs first, so ltrim shifts a string already shortened: "  ab " becomes "  ab", then "ab".
std::string& XTools::trim(std::string& s) { return ltrim(rtrim(s)); }

// Pieces are appended to elems, which is never cleared, so repeated calls accumulate.
std::vector<std::string>& XTools::split(const std::string& s, char delim,
                                        std::vector<std::string>& elems) {
    std::stringstream stream(s);
    std::string item;
    while (std::getline(stream, item, delim)) elems.push_back(item);
    return elems;
}

std::vector<std::string> XTools::split(const std::string& s, char delim) {
    std::vector<std::string> elems;
    split(s, delim, elems);
    return elems;
}

std::vector<std::string> XTools::split(const char* s, char delim) {
    // A null pointer is split as empty text and gives no pieces.
    return split(std::string(s != nullptr ? s : ""), delim);
}

void XTools::print_ms(const char* label) {
    static std::atomic<int64_t> previous{0};
    const int64_t now = MonotonicClock::NowMs();
    const int64_t before = previous.load(std::memory_order_relaxed);
    // A stored 0 means "not started": the first call only records the time and prints nothing.
    if (before == 0) {
        previous.store(now, std::memory_order_relaxed);
        return;
    }
    if (label != nullptr && label[0] != '\0') {
        // Dividing by 1000 and multiplying back keeps the millisecond difference, truncated to a
        // whole number: a gap of 1500 ms prints "label = 1500".
        const auto elapsed = static_cast<long long>((now - before) / 1000.0 * 1000.0);
        std::printf("%s = %lld\n", label, elapsed);
        std::fflush(stdout);
    }
    // The clock is read again, so the time spent printing is not counted in the next interval; an
    // empty label restarts the stopwatch without printing.
    previous.store(MonotonicClock::NowMs(), std::memory_order_relaxed);
}

int HexStrToBytes(const std::string& text, unsigned char* out, int count) {
    if (count < 1 || count % 4 != 0 || out == nullptr) return 0;
    // Right-align the digits in a work text of exactly `count` characters, padding with "0" on
    // the left once the text or its digits (up to an "x" prefix) run out.
    std::string work(static_cast<size_t>(count), '0');
    size_t taken = 0;
    bool exhausted = false;
    // Example: text "0x1A2" with count 4 copies '2', 'A' and '1' into positions 3, 2 and 1, stops
    // at 'x' and leaves "01A2". A longer text such as "12345678" keeps only its last four digits,
    // "5678".
    for (int pos = count - 1; pos >= 0; --pos) {
        if (!exhausted && taken < text.size()) {
            const char c = text[text.size() - 1 - taken];
            // Only a lower-case 'x' ends the digits; everything before it, including a leading
            // '0', is never copied.
            if (c == 'x') {
                exhausted = true;
            } else {
                work[static_cast<size_t>(pos)] = c;
                ++taken;
            }
        } else {
            exhausted = true;
        }
    }
    for (int i = 0; i < count; i += 2) {
        const char pair[3] = {work[static_cast<size_t>(i)], work[static_cast<size_t>(i) + 1], '\0'};
        // strtol stops at the first non-hexadecimal character, so a pair such as "G1" gives 0.
        // "01A2" gives the bytes 0x01 and 0xA2.
        out[i / 2] = static_cast<unsigned char>(std::strtol(pair, nullptr, 16) & 0xFF);
    }
    return count / 2;
}

void hex2str(const unsigned char* in, int n, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (in == nullptr || out == nullptr) return;
    // out must hold 2 * n characters; an n of 0 or below writes nothing.
    for (int i = 0; i < n; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
}

namespace {

int nibbleOf(char c) {
    const int code = static_cast<unsigned char>(c);
    const int digit = code - 48;
    // Digits map through their code minus 48. Any other character maps through its code minus
    // 0x57, so 'a' to 'f' become 10 to 15, and upper case or other characters fall outside 0 to
    // 15.
    return (digit >= 0 && digit <= 9) ? digit : code - 0x57;
}

}  // namespace

int str2hex(const char* text, int count, unsigned char* out) {
    if (text == nullptr || text[0] == '\0' || count < 1 || out == nullptr) return -1;
    // Never read past the text: a count beyond its length stops at the terminating zero, which
    // is still readable as the low digit of an odd last pair.
    const size_t length = std::strlen(text);
    // A count beyond the text's length is cut to that length, so "abcd" with count 10 still
    // converts only the pairs "ab" and "cd", to 0xAB and 0xCD.
    const int usable = static_cast<size_t>(count) > length ? static_cast<int>(length) : count;
    for (int i = 0; i < usable; i += 2) {
        const int high = nibbleOf(text[i]);
        const int low = nibbleOf(text[i + 1]);
        // An invalid pair is only reported: the byte is still written and the function still
        // returns 0.
        if (high < 0 || high > 15 || low < 0 || low > 15) {
            std::printf("Invalid hex text: %s\n", text);
        }
        out[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}

bool ignoreCaseCompare(const std::string& a, const std::string& b) {
    // Texts of different lengths are unequal without a scan; each byte is cast to unsigned char so
    // tolower never gets a negative value.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::wstring AnsiStringToWString(std::string text) {
    std::wstring result = TextCodec::ToWide(text);
    // Clearing the by-value copy leaves the caller's string untouched unless it was moved in.
    text.clear();
    return result;
}

std::string WStringToAnsiString(std::wstring text) {
    std::string result = TextCodec::ToNarrow(text);
    text.clear();
    return result;
}
