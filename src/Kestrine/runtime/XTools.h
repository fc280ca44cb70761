#pragma once

#include <string>
#include <vector>

#include "Kestrine/KestrineApi.h"

// Text helpers used by the device code. XTools has no data; it only groups static members.
class KESTRINE_API XTools {
public:
    // Remove leading, trailing or both kinds of white space (isspace); return the argument.
    static std::string& ltrim(std::string& s);
    static std::string& rtrim(std::string& s);
    static std::string& trim(std::string& s);

    // Split at one delimiter as std::getline does: an empty text gives no pieces, empty pieces
    // between adjacent delimiters stay, a delimiter at the very end adds no empty piece.
    static std::vector<std::string>& split(const std::string& s, char delim,
                                           std::vector<std::string>& elems);
    static std::vector<std::string> split(const std::string& s, char delim);
    static std::vector<std::string> split(const char* s, char delim);

    // A process-wide stopwatch for diagnostics: the first call starts it; each later call with a
    // non-empty label prints "label = N" (milliseconds since the previous call) and restarts it.
    static void print_ms(const char* label);
};

// Converts hexadecimal text (an optional prefix ending in "x" allowed) into count / 2 bytes,
// most significant first. count must be a positive multiple of 4; returns the bytes written, or 0.
KESTRINE_API int HexStrToBytes(const std::string& text, unsigned char* out, int count);

// Writes n bytes as 2 * n upper-case hexadecimal digits; no terminating zero.
KESTRINE_API void hex2str(const unsigned char* in, int n, char* out);

// Converts pairs of lower-case hexadecimal digits into bytes, reporting invalid pairs on
// standard output but converting them anyway. Returns 0, or -1 for an empty text or count.
KESTRINE_API int str2hex(const char* text, int count, unsigned char* out);

KESTRINE_API bool ignoreCaseCompare(const std::string& a, const std::string& b);

// Narrow text (the locale's encoding) to wide text and back; empty on failure. Both empty the
// argument they take by value.
KESTRINE_API std::wstring AnsiStringToWString(std::string text);
KESTRINE_API std::string WStringToAnsiString(std::wstring text);
