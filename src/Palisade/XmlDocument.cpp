#include "XmlDocument.h"

#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace palisade {

namespace {

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

}  // namespace

XmlDocument::XmlDocument(std::string_view text) {
    if (text.empty() || text.size() > kMaxXmlSize) return;
    // Answers are UTF-8 in practice, whatever their declaration says; a byte-order mark still
    // selects UTF-16.
    const bool utf16 = text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                                             static_cast<unsigned char>(text[1]) == 0xFE) ||
                                            (static_cast<unsigned char>(text[0]) == 0xFE &&
                                             static_cast<unsigned char>(text[1]) == 0xFF));
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) return;
    const int options = (utf16 ? 0 : XML_PARSE_IGNORE_ENC) | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_NOCDATA | XML_PARSE_NOBLANKS;
    doc_.reset(xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                 utf16 ? nullptr : "UTF-8", options));
    // SOAP forbids document type declarations; refusing them keeps entities out altogether.
    if (doc_ && (!context->wellFormed || doc_->intSubset != nullptr)) doc_.reset();
    xmlFreeParserCtxt(context);
}

xmlNodePtr XmlDocument::root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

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
        while (current != nullptr && current->next == nullptr) {
            current = current->parent;
            if (current == node) return nullptr;
        }
        if (current != nullptr) current = current->next;
    }
    return nullptr;
}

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

std::string Attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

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
    if (errno != 0 || end != text.c_str() + text.size() || parsed < INT32_MIN ||
        parsed > INT32_MAX) {
        // Some cameras write whole numbers as decimals ("8.000000").
        float real = 0;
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
