/*
 * Helpers over libxml2 trees. They look up child elements by local name, read trimmed text and
 * attributes, walk a chain of child names, and escape text for output. Every reader accepts null
 * and gives null or an empty string, so lookups can be chained without checks.
 */
#include "XmlNodes.h"

namespace kestrine::devsim::xml {

// Keeps what follows the last colon: "s:Body" gives "Body", and a name without a colon is returned
// as it stands.
std::string_view localName(const xmlNode* node) {
    std::string_view name(reinterpret_cast<const char*>(node->name));
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Only direct children are searched, and the first match wins.
xmlNodePtr child(const xmlNode* node, std::string_view name) {
    if (node == nullptr) return nullptr;
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && localName(c) == name) return c;
    }
    return nullptr;
}

xmlNodePtr firstElement(const xmlNode* node) {
    if (node == nullptr) return nullptr;
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return c;
    }
    return nullptr;
}

std::string text(const xmlNode* node) {
    if (node == nullptr) return {};
    // xmlNodeGetContent joins the text of all descendants. The copy is freed with xmlFree once it
    // is in value.
    xmlChar* content = xmlNodeGetContent(node);
    std::string value = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    // Example: "  a b \n" gives "a b". Text that is all white space gives empty.
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

std::string attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) return {};
    // The string from xmlGetProp is copied and then freed with xmlFree.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string result = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return result;
}

std::string path(const xmlNode* node, std::initializer_list<const char*> names) {
    const xmlNode* current = node;
    // A missing name makes child return null and text return empty. For example, {"Body", "X"}
    // with no Body gives "".
    for (const char* name : names) current = child(current, name);
    return text(current);
}

// Replaces &, <, > and the double quote with entities and copies every other byte as it is: "a<b"
// gives "a&lt;b".
std::string escape(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace kestrine::devsim::xml
