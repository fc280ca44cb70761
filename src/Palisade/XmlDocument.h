#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace palisade {

// Largest answer parsed; bigger ones are refused before libxml2 sees them.
constexpr size_t kMaxXmlSize = 1 << 20;

// A parsed answer: no network, no entity substitution, no DTD loading.
class XmlDocument {
public:
    // Null document when the text is too big or not well-formed.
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
