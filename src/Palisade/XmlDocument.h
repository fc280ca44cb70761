#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace palisade {

// Largest answer parsed; bigger ones are refused before libxml2 sees them.
constexpr size_t kMaxXmlSize = 1 << 20;
// libxml2's cost grows faster than the text with the attributes of one element and with the
// namespaces in scope, and a node costs it far more than a byte of text, so an answer past these
// is refused before it sees the text. Cameras' answers stay far below: at most 56 attributes
// (namespace declarations of the envelope), 8 levels, and about 12 nodes per KiB.
constexpr size_t kMaxXmlAttributes = 256;  // on one element, namespace declarations included
constexpr size_t kMaxXmlDepth = 64;        // elements open at once
constexpr size_t kMaxXmlNamespaces = 256;  // namespace declarations in scope at once
// Elements, runs of text, comments, processing instructions and CDATA sections in one answer,
// and attributes twice (each holds its text in a node of its own).
constexpr size_t kMaxXmlNodes = 32768;

// One linear pass over the markup: false when an element carries more than kMaxXmlAttributes,
// elements nest deeper than kMaxXmlDepth, more than kMaxXmlNamespaces declarations are in scope,
// the answer holds more than kMaxXmlNodes, or a document type is declared. Text that is not
// well-formed may pass; the parser refuses it.
bool XmlShapeWithinBounds(std::string_view text);

// A parsed answer: no network, no entity substitution, no DTD loading.
class XmlDocument {
public:
    // Null document when the text is too big, out of XmlShapeWithinBounds or not well-formed.
    explicit XmlDocument(std::string_view text);
    bool ok() const { return doc_ != nullptr; }
    xmlNodePtr root() const;
    xmlDocPtr get() const { return doc_.get(); }

private:
    struct Free {
        void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
    };
    std::unique_ptr<xmlDoc, Free> doc_;
};

// Name without prefix, also for elements whose prefix was never declared.
std::string_view LocalName(const xmlNode* node);
// First element child (or, for Find, descendant in document order) with this local name.
xmlNodePtr Child(const xmlNode* node, std::string_view name);
xmlNodePtr Find(const xmlNode* node, std::string_view name);
std::vector<xmlNodePtr> Children(const xmlNode* node, std::string_view name);
// Trimmed text content; empty when node is null.
std::string Text(const xmlNode* node);
std::string Attribute(const xmlNode* node, const char* name);
// Text of a path of children ("RateControl/BitrateLimit").
std::string PathText(const xmlNode* node, std::string_view path);
xmlNodePtr Path(const xmlNode* node, std::string_view path);
// Numbers that must be whole and complete; false otherwise.
bool ParseFloat(const std::string& text, float* value);
bool ParseInt(const std::string& text, int32_t* value);

}  // namespace palisade
