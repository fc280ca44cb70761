/*
 * Splits one line of discovery output into the answering address, its service URLs, the endpoint
 * and the scopes. It then fills name, hardware and location from the ONVIF scopes, decoding their
 * percent escapes for display. The three markers are searched in order, each search starting where
 * the previous marker was found; a line missing any marker comes back unparsed, with only its text
 * set.
 */
#include "CameraDiscovery.h"

#include <sstream>

namespace kestrine::tool::camera {

namespace {

// Splits on any whitespace, so runs of spaces produce no empty words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded, control characters blanked: the text goes to a terminal.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' is decoded only when two hex digits follow it; otherwise it is kept as is, so
        // "%41" becomes 'A' while a trailing "%4" stays.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        // Bytes below 0x20 and 0x7F become spaces, whether literal or decoded, so "%0A" shows as a
        // blank; bytes of 0x80 and above pass through.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
    return out;
}

}  // namespace

DiscoveredCamera ParseDiscovery(const std::string& line) {
    DiscoveredCamera camera;
    camera.text = line;
    const size_t xaddrs = line.find(" xaddrs=");
    const size_t endpoint = line.find(" endpoint=", xaddrs == std::string::npos ? 0 : xaddrs);
    const size_t scopes = line.find(" scopes=", endpoint == std::string::npos ? 0 : endpoint);
    if (xaddrs == std::string::npos || endpoint == std::string::npos ||
        scopes == std::string::npos) {
        return camera;
    }
    camera.parsed = true;
    // The offsets 8, 10 and 8 skip " xaddrs=", " endpoint=" and " scopes="; the endpoint stays one
    // string, while the URLs and scopes are split into words.
    camera.address = line.substr(0, xaddrs);
    camera.xaddrs = words(line.substr(xaddrs + 8, endpoint - xaddrs - 8));
    camera.endpoint = line.substr(endpoint + 10, scopes - endpoint - 10);
    camera.scopes = words(line.substr(scopes + 8));
    static const std::string kPrefix = "onvif://www.onvif.org/";
    for (const std::string& scope : camera.scopes) {
        if (scope.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        const std::string rest = scope.substr(kPrefix.size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        const std::string kind = rest.substr(0, slash);
        // Only name, hardware and location are taken: a scope ending in "name/Front%20Door" sets
        // name to "Front Door", and scopes of other kinds remain only in scopes.
        std::string* slot = kind == "name"       ? &camera.name
                            : kind == "hardware" ? &camera.hardware
                            : kind == "location" ? &camera.location
                                                 : nullptr;
        if (slot == nullptr) continue;
        // Cameras may list a kind more than once.
        if (!slot->empty()) *slot += ' ';
        *slot += decoded(rest.substr(slash + 1));
    }
    return camera;
}

}  // namespace kestrine::tool::camera
