/*
 * Parses SOAP answers into libxml2 trees and reads values out of them. Before libxml2 sees a text,
 * XmlShapeWithinBounds scans it with plain string searches. It refuses the text when its node,
 * attribute, namespace or nesting counts exceed the kMaxXml limits, or when it holds a document
 * type. The constructor parses only texts that pass, and keeps no tree when parsing fails. The
 * free helpers start from root() and match elements by local name, ignoring prefixes. They return
 * null or empty for anything absent, so lookups can be chained without checks. ParseFloat and
 * ParseInt turn the extracted text into numbers.
 */
#include "XmlDocument.h"

#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace palisade {

namespace {

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

// Where `end` closes what starts at `at`, past it; the text's end when it never closes.
size_t skipPast(std::string_view text, size_t at, std::string_view end) {
    const size_t found = text.find(end, at);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// UTF-16 text as one byte per character (characters beyond ASCII become 'x'), which is all the
// shape scan needs.
std::string narrowUtf16(std::string_view text, bool little_endian) {
    // Starts at index 2 to skip the byte-order mark, and drops an odd trailing byte. For example,
    // FF FE 3C 00 gives "<".
    std::string narrow;
    narrow.reserve(text.size() / 2);
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        const unsigned char low = static_cast<unsigned char>(text[little_endian ? i : i + 1]);
        const unsigned char high = static_cast<unsigned char>(text[little_endian ? i + 1 : i]);
        narrow.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : 'x');
    }
    return narrow;
}

// Only a byte-order mark is recognised. UTF-16 without one is scanned as bytes.
bool isUtf16(std::string_view text, bool* little_endian) {
    if (text.size() < 2) return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    const unsigned char second = static_cast<unsigned char>(text[1]);
    *little_endian = first == 0xFF && second == 0xFE;
    return *little_endian || (first == 0xFE && second == 0xFF);
}

}  // namespace

// A conservative count taken without a parser, so the limits hold before libxml2 allocates
// anything. Its counts only need to be no smaller than the tree's.
bool XmlShapeWithinBounds(std::string_view text) {
    bool little_endian = false;
    if (isUtf16(text, &little_endian)) {
        const std::string narrow = narrowUtf16(text, little_endian);
        return XmlShapeWithinBounds(narrow);
    }
    // Namespace declarations of each open element, to give back when it closes.
    std::vector<size_t> declared;
    // Namespace declarations in force across all open elements. It is checked against
    // kMaxXmlNamespaces at each start tag.
    size_t in_scope = 0;
    size_t nodes = 0;
    size_t at = 0;
    size_t text_from = 0;  // where the text since the last markup begins
    while ((at = text.find('<', at)) != std::string_view::npos) {
        // Text that is not only blanks becomes a node of its own.
        const size_t word = text.substr(0, at).find_first_not_of(" \t\r\n", text_from);
        // Looks only at the text between the previous markup and this '<'. A run holding anything
        // but blanks counts as one node, matching the blank text nodes that NOBLANKS drops.
        if (word != std::string_view::npos && ++nodes > kMaxXmlNodes) return false;
        // Every markup item but an end tag counts as a node, comments, CDATA and processing
        // instructions included.
        if (!startsWith(text, at, "</") && ++nodes > kMaxXmlNodes) return false;
        if (startsWith(text, at, "<!--")) {
            at = skipPast(text, at + 4, "-->");
        } else if (startsWith(text, at, "<![CDATA[")) {
            at = skipPast(text, at + 9, "]]>");
        } else if (startsWith(text, at, "<?")) {
            at = skipPast(text, at + 2, "?>");
        } else if (startsWith(text, at, "<!")) {
            return false;  // a document type: SOAP has none, and entities could hide in it
        } else if (startsWith(text, at, "</")) {
            // An unbalanced end tag with nothing open is ignored here; the parser's
            // well-formedness check refuses it later.
            if (!declared.empty()) {
                in_scope -= declared.back();
                declared.pop_back();
            }
            at = skipPast(text, at + 2, ">");
        } else {
            // A start tag: its name, then attributes up to '>' or "/>". Values may hold '>'.
            ++at;
            while (at < text.size() && !isSpace(text[at]) && text[at] != '>' && text[at] != '/') {
                ++at;
            }
            size_t attributes = 0;
            size_t namespaces = 0;
            bool empty = false;
            while (at < text.size()) {
                const char c = text[at];
                if (c == '>') {
                    ++at;
                    break;
                }
                if (c == '/' && startsWith(text, at, "/>")) {
                    empty = true;
                    at += 2;
                    break;
                }
                if (isSpace(c) || c == '/') {
                    ++at;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    // A value: skipped whole.
                    at = skipPast(text, at + 1, std::string_view(&text[at], 1));
                    continue;
                }
                if (c == '=') {
                    ++at;
                    continue;
                }
                // An attribute name.
                const size_t name = at;
                while (at < text.size() && !isSpace(text[at]) && text[at] != '=' &&
                       text[at] != '>' && text[at] != '/' && text[at] != '"' && text[at] != '\'') {
                    ++at;
                }
                const std::string_view attribute = text.substr(name, at - name);
                if (attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:") ++namespaces;
                // The tree holds an attribute and its text.
                nodes += 2;
                if (++attributes > kMaxXmlAttributes || nodes > kMaxXmlNodes) return false;
            }
            // Namespaces declared on an empty element still count against the limit, but they are
            // not pushed, because no end tag will pop them.
            if (in_scope + namespaces > kMaxXmlNamespaces) return false;
            if (!empty) {
                // Depth is the number of open non-empty elements.
                if (declared.size() >= kMaxXmlDepth) return false;
                declared.push_back(namespaces);
                in_scope += namespaces;
            }
        }
        // Text counting for the next markup resumes after this item, so text inside comments or
        // CDATA is not counted twice.
        text_from = at;
    }
    return true;
}

XmlDocument::XmlDocument(std::string_view text) {
    // When any check fails, doc_ stays empty, and root() and every lookup starting from it give
    // null.
    if (text.empty() || text.size() > kMaxXmlSize || !XmlShapeWithinBounds(text)) return;
    // Answers are UTF-8 in practice, whatever their declaration says; a byte-order mark still
    // selects UTF-16.
    bool little_endian = false;
    const bool utf16 = isUtf16(text, &little_endian);
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) return;
    // IGNORE_ENC with "UTF-8" overrides the declared encoding. NONET stops any network fetch.
    // NOCDATA merges CDATA into plain text, so Text sees one string. NOBLANKS drops
    // whitespace-only text.
    const int options = (utf16 ? 0 : XML_PARSE_IGNORE_ENC) | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_NOCDATA | XML_PARSE_NOBLANKS;
    // Documents that libxml2 recovered from, or that carry an internal subset, are discarded
    // below.
    doc_.reset(xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                 utf16 ? nullptr : "UTF-8", options));
    // SOAP forbids document type declarations; refusing them keeps entities out altogether.
    if (doc_ && (!context->wellFormed || doc_->intSubset != nullptr)) doc_.reset();
    xmlFreeParserCtxt(context);
}

// Null for an unparsed document.
xmlNodePtr XmlDocument::root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

// The part after the last colon: "tt:Name" gives "Name". The namespace URI itself is never
// compared.
std::string_view LocalName(const xmlNode* node) {
    if (node == nullptr || node->name == nullptr) return {};
    std::string_view name(reinterpret_cast<const char*>(node->name));
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

xmlNodePtr Child(const xmlNode* node, std::string_view name) {
    if (node == nullptr) return nullptr;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (isElement(child) && LocalName(child) == name) return child;
    }
    return nullptr;
}

std::vector<xmlNodePtr> Children(const xmlNode* node, std::string_view name) {
    std::vector<xmlNodePtr> found;
    if (node == nullptr) return found;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (isElement(child) && LocalName(child) == name) found.push_back(child);
    }
    return found;
}

// Depth-first, in document order, over descendants only, never node itself. It returns the first
// element with this local name.
xmlNodePtr Find(const xmlNode* node, std::string_view name) {
    if (node == nullptr) return nullptr;
    // Iterative walk: hostile answers may nest deeply.
    const xmlNode* current = node->children;
    while (current != nullptr) {
        if (isElement(current) && LocalName(current) == name) {
            return const_cast<xmlNodePtr>(current);
        }
        if (current->children != nullptr && isElement(current)) {
            current = current->children;
            continue;
        }
        // Climbs until an ancestor has a next sibling, and stops when the climb reaches the
        // starting node.
        while (current != nullptr && current->next == nullptr) {
            current = current->parent;
            if (current == node) return nullptr;
        }
        if (current != nullptr) current = current->next;
    }
    return nullptr;
}

// xmlNodeGetContent joins the text of all descendants. The result is trimmed of blanks, and
// whitespace-only content becomes empty.
std::string Text(const xmlNode* node) {
    if (node == nullptr) return {};
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An absent attribute and an empty one both give "".
std::string Attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Follows first-match children along "/"-separated local names. For "A/B", it takes the first A
// child, then that node's first B child. An empty path returns node itself, and a missing step
// returns null.
xmlNodePtr Path(const xmlNode* node, std::string_view path) {
    xmlNodePtr current = const_cast<xmlNodePtr>(node);
    while (current != nullptr && !path.empty()) {
        const size_t slash = path.find('/');
        current = Child(current, path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return current;
}

std::string PathText(const xmlNode* node, std::string_view path) { return Text(Path(node, path)); }

// The whole text must be consumed, so "1.5x" is refused. Overflow, underflow (errno set), inf and
// nan are refused too.
bool ParseFloat(const std::string& text, float* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

bool ParseInt(const std::string& text, int32_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Any failure falls back to the float parse: "8.000000", "1e3" or an out-of-range long.
    if (errno != 0 || end != text.c_str() + text.size() || parsed < INT32_MIN ||
        parsed > INT32_MAX) {
        // Some cameras write whole numbers as decimals ("8.000000").
        float real = 0;
        // The fallback truncates toward zero: "7.9" gives 7, "-0.5" gives 0. Values outside
        // [-2^31, 2^31) are refused before the cast.
        if (!ParseFloat(text, &real) || real < -2147483648.0f || real >= 2147483648.0f) {
            return false;
        }
        *value = static_cast<int32_t>(real);
        return true;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace palisade
