#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <string>
#include <string_view>

// Reading and writing the XML of the simulated ONVIF camera, shared by its services and its
// discovery responder. Element names are matched by local name, whatever their prefix.
namespace kestrine::devsim::xml {

std::string_view localName(const xmlNode* node);
// The first child element of that local name, or null.
xmlNodePtr child(const xmlNode* node, std::string_view name);
// The first child element, or null.
xmlNodePtr firstElement(const xmlNode* node);
// The node's text, white space trimmed; empty for null.
std::string text(const xmlNode* node);
// An attribute's value; empty when absent or for null.
std::string attribute(const xmlNode* node, const char* name);
// The text of the element reached through children of these names.
std::string path(const xmlNode* node, std::initializer_list<const char*> names);
// Text escaped for element content and attribute values.
std::string escape(std::string_view value);

}  // namespace kestrine::devsim::xml
