/*
 * Builds request texts for the CGI interface of Vuzo268 cameras and reads their XML answers.
 * Vuzo268CgiAnswer feeds bytes to an HttpAnswer. Once a framed body is whole, or an open-ended
 * body has begun, walk parses the text from its first '<' with libxml2 and collects the success
 * flag, the serial number and the model. Feed turns the outcome of the walk into Done, NeedMore or
 * Corrupt.
 */
#include "Kestrine/settings/Vuzo268Cgi.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace kestrine {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

bool named(const xmlNode* node, const char* name) {
    return node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

}  // namespace

std::string Vuzo268SetSerialTarget(const std::string& serial) {
    return "/cgi/sys_set?Group=DeviceInfo&SerialNum=" + serial;
}

std::string Vuzo268SetModelTarget(const std::string& model) {
    return "/cgi/sys_set?Group=DeviceInfo&Model=" + model;
}

std::string Vuzo268QueryTarget() { return "/cgi/sys_get?Group=DeviceInfo"; }

std::string Vuzo268CgiRequest(const std::string& target, const std::string& host,
                              const std::string& user, const std::string& passwd) {
    // A control character in any part makes the whole request empty, so a CR LF inside passwd
    // cannot add a line of its own.
    if (!IsHttpLineSafe(target) || !IsHttpLineSafe(host) || !IsHttpLineSafe(user) ||
        !IsHttpLineSafe(passwd)) {
        return std::string();
    }
    return "GET " + target + " HTTP/1.1\r\nHost:" + host +
           "\r\nConnection: keep-alive\r\nrem_password=" + passwd + "; SU=" + user + ";\r\n\r\n";
}

void Vuzo268CgiAnswer::Reset() {
    http_.Reset();
    parse_failed_ = false;
    result_ = 0;
    serial_num_.clear();
    model_.clear();
}

AnswerStatus Vuzo268CgiAnswer::Feed(const void* data, size_t count) {
    // Cleared on each call, so parse_failed reflects only the latest Feed.
    parse_failed_ = false;
    const AnswerStatus status = http_.Feed(data, count);
    if (status == AnswerStatus::Corrupt) return status;
    // Nothing is parsed while the header is incomplete or a framed body is still short.
    if (status == AnswerStatus::NeedMore && (!http_.document_started() || http_.framed())) {
        return status;
    }
    const Walk walked = walk(http_.Document());
    if (walked == Walk::Walked) {
        // An error status is no success, whatever the page says.
        const int code = http_.status();
        // Status 0 is a bare document and keeps the page's verdict; a 500 page that says
        // "Successfully" still yields result 0.
        if (code != 0 && (code < 200 || code >= 300)) result_ = 0;
        return AnswerStatus::Done;
    }
    // An open-ended body may still grow into a document.
    if (status == AnswerStatus::NeedMore) return AnswerStatus::NeedMore;
    // Tells apart XML that libxml2 rejected or that declared a document type from a whole body
    // with no '<' at all.
    parse_failed_ = walked == Walk::Failed;
    return AnswerStatus::Corrupt;
}

Vuzo268CgiAnswer::Walk Vuzo268CgiAnswer::walk(const std::string& text) {
    const size_t start = text.find('<');
    if (start == std::string::npos) return Walk::NoDocument;
    // libxml2 sets itself up on first use without a lock; do it once for every thread.
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    // No network, no entity substitution, no DTD loading; blanks dropped so that the walk sees
    // the elements as the camera lays them out.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
        text.data() + start, static_cast<int>(text.size() - start), nullptr, nullptr, options));
    // A document type could declare entities that expand far beyond the answer.
    if (doc == nullptr || doc->intSubset != nullptr || doc->extSubset != nullptr) {
        return Walk::Failed;
    }
    // Results are cleared only once a document has parsed, so a failed walk keeps the previous
    // values.
    result_ = 0;
    serial_num_.clear();
    model_.clear();
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // The walk begins at the second child of the root; the first child is skipped.
    const xmlNode* node =
        root != nullptr && root->children != nullptr ? root->children->next : nullptr;
    while (node != nullptr) {
        const xmlNode* first = node->children;
        if (first == nullptr) {
            node = node->next;
            continue;
        }
        // Only the content of the node's first child is read, so <SerialNum>AB12</SerialNum> gives
        // "AB12".
        std::unique_ptr<xmlChar, XmlFree> content(xmlNodeGetContent(first));
        if (content != nullptr) {
            const std::string value(reinterpret_cast<const char*>(content.get()));
            if (value == "Successfully") result_ = 1;
            // Cut to kSerialMax and kModelMax characters, so a 40-character serial keeps its first
            // 32.
            if (named(node, "SerialNum")) serial_num_ = value.substr(0, kSerialMax);
            if (named(node, "Model")) model_ = value.substr(0, kModelMax);
        }
        // Moves to the first child's next sibling when it has one, otherwise to the node's own
        // next sibling; the walk has no step back up to a parent.
        node = first->next != nullptr ? first->next : node->next;
    }
    return Walk::Walked;
}

}  // namespace kestrine
