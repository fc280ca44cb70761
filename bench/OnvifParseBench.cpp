// The cost of reading an ONVIF answer: the worst hostile answers within the size cap (each shape
// that makes the XML parser's work grow faster than the text), against a plain answer of 1 MiB
// made of a camera's own profiles, measured in the same run. Nothing passes or fails on these
// figures.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "OnvifAnswers.h"
#include "XmlDocument.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 15;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The captured answer split around its profiles: head, one profile, tail.
struct Envelope {
    std::string head, profile, tail;
};

Envelope split(const std::string& answer) {
    const size_t first = answer.find("<trt:Profiles ");
    const size_t end = answer.find("</trt:Profiles>", first) + std::string("</trt:Profiles>").size();
    const size_t last = answer.rfind("</trt:Profiles>") + std::string("</trt:Profiles>").size();
    return {answer.substr(0, first), answer.substr(first, end - first), answer.substr(last)};
}

// Pieces of `nodes` nodes each that fit the node limit beside `used` ones and the envelope's.
size_t within(size_t nodes, size_t used = 0) {
    constexpr size_t kEnvelopeNodes = 256;  // with room to spare
    return (palisade::kMaxXmlNodes - kEnvelopeNodes - used) / nodes;
}

// Fills the body with `piece(i)` for i = 0, 1, ... up to `pieces` of them, as long as the answer
// stays within the size cap; text full of character references (as costly per byte as any text)
// makes up the rest of the size.
std::string fill(const Envelope& e, const std::string& open, const std::string& close,
                 size_t pieces, const std::function<std::string(size_t)>& piece) {
    const std::string pad_open = "<p>", pad_close = "</p>";
    const size_t room = palisade::kMaxXmlSize - e.head.size() - e.tail.size() - open.size() -
                        close.size() - pad_open.size() - pad_close.size();
    std::string body;
    for (size_t i = 0; i < pieces; ++i) {
        const std::string next = piece(i);
        if (body.size() + next.size() > room) break;
        body += next;
    }
    std::string pad;
    while (body.size() + pad.size() + 6 <= room) pad += "a&#66;";
    return e.head + open + body + close + pad_open + pad + pad_close + e.tail;
}

std::string attributes(size_t count, size_t from = 0) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(from + i) + "=\"\"";
    return text;
}

// One reading of the answer as the client does it.
double seconds(const std::string& answer) {
    const auto start = Clock::now();
    std::vector<palisade::Profile> profiles;
    palisade::ReadProfiles(answer, &profiles);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const Envelope e = split(readFile(std::string(PALISADE_FIXTURES) + "/agsh-onvif/GetProfiles.xml"));
    if (e.profile.empty()) {
        std::printf("onvif answer parse: failed (no fixture)\n");
        return 1;
    }
    const std::string plain = fill(e, "", "", SIZE_MAX, [&](size_t) { return e.profile; });
    std::vector<palisade::Profile> read;
    if (!palisade::ReadProfiles(plain, &read)) {
        std::printf("onvif answer parse: failed (plain answer not read)\n");
        return 1;
    }

    const size_t most = palisade::kMaxXmlAttributes;
    std::string declarations;
    const size_t kDeclared = palisade::kMaxXmlNamespaces - 64;
    for (size_t i = 0; i < kDeclared; ++i) {
        declarations += " xmlns:n" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
    }
    const struct {
        const char* name;
        std::string answer;
    } hostile[] = {
        // One element with as many attributes as the cap holds: 39 s of CPU once.
        {"one element, 170,000 attributes (refused)", fill(e, "<x", "/>", SIZE_MAX, [](size_t i) {
             return " a" + std::to_string(i) + "=\"\"";
         })},
        {"one element at the attribute limit", fill(e, "<x", "/>", most, [](size_t i) {
             return " a" + std::to_string(i) + "=\"\"";
         })},
        {"elements at the attribute limit, up to the node limit",
         fill(e, "", "", within(2 * most + 1), [&](size_t i) { return "<x" + attributes(most, i) + "/>"; })},
        {"namespaces in scope at their limit, names looked up in them",
         fill(e, "<o" + declarations + ">", "</o>", within(7, 2 * kDeclared + 1),
              [&](size_t i) {
                  return "<n0:x" + std::to_string(i % 64) + " n0:a=\"\" n0:b=\"\" n0:c=\"\"/>";
              })},
        {"nesting at the depth limit, again and again",
         fill(e, "", "", within(palisade::kMaxXmlDepth - 8), [&](size_t) {
             std::string open, close;
             for (size_t d = 0; d < palisade::kMaxXmlDepth - 8; ++d) {
                 open += "<d>";
                 close += "</d>";
             }
             return open + close;
         })},
        {"nesting past the limit (refused)",
         fill(e, "", "", SIZE_MAX, [](size_t) { return std::string("<d>"); })},
        {"text cut by CDATA sections",
         fill(e, "<t>", "</t>", within(2), [](size_t) { return std::string("a<![CDATA[b]]>"); })},
        {"text cut by comments",
         fill(e, "<t>", "</t>", within(2), [](size_t) { return std::string("a<!---->"); })},
        {"empty elements", fill(e, "", "", within(1), [](size_t) { return std::string("<e/>"); })},
        {"elements holding a character each",
         fill(e, "", "", within(2), [](size_t) { return std::string("<e>x</e>"); })},
        {"one long attribute value",
         fill(e, "<v a=\"", "\"/>", SIZE_MAX, [](size_t) { return std::string("v"); })},
    };

    // Rounds take every answer in turn, so that a busy moment of the machine weighs on all of
    // them; each figure is its best round.
    const size_t count = sizeof(hostile) / sizeof(hostile[0]);
    double base = 1e9;
    std::vector<double> best(count, 1e9);
    for (int round = 0; round < kRounds; ++round) {
        base = std::min(base, seconds(plain));
        for (size_t i = 0; i < count; ++i) best[i] = std::min(best[i], seconds(hostile[i].answer));
    }
    size_t worst = 0;
    for (size_t i = 0; i < count; ++i) {
        std::printf("  %-60s %8.2f ms (%zu bytes)\n", hostile[i].name, best[i] * 1e3,
                    hostile[i].answer.size());
        if (best[i] > best[worst]) worst = i;
    }
    std::printf(
        "onvif answer parse: worst hostile answer within the cap %.2f ms (%s), plain 1 MiB answer "
        "%.2f ms: %.2fx (goal <= 3x)\n",
        best[worst] * 1e3, hostile[worst].name, base * 1e3, best[worst] / base);
    return 0;
}
