#include "Kestrine/upgrade/RV1109UpgradeReader.h"

#include <algorithm>
#include <cstring>

#include "Kestrine/runtime/DeviceJson.h"

namespace kestrine {

namespace {

constexpr char kHttpPrefix[] = "HTTP/";
constexpr size_t kHttpPrefixLength = sizeof(kHttpPrefix) - 1;
// Bytes handed to the response parser at a time while its end is not known: it searches its
// header and parses an open-ended body again on every piece.
constexpr size_t kSlice = 4096;

const Json::Value* member(const Json::Value& object, const char* key) {
    return object.find(key, key + std::strlen(key));
}

// An integer member of "Content": absent or null reads as 0; any other kind is no answer.
bool intMember(const Json::Value* content, const char* key, int* value) {
    *value = 0;
    if (content == nullptr) return true;
    const Json::Value* found = member(*content, key);
    if (found == nullptr || found->isNull()) return true;
    if (!found->isInt()) return false;
    *value = found->asInt();
    return true;
}

// How many bytes at the end of text[offset...] begin "HTTP/" without completing it.
size_t trailingHttpStart(const std::string& text, size_t offset) {
    const size_t available = text.size() - offset;
    for (size_t length = std::min(available, kHttpPrefixLength - 1); length > 0; --length) {
        if (text.compare(text.size() - length, length, kHttpPrefix, length) == 0) return length;
    }
    return 0;
}

}  // namespace

bool ReadRV1109UpgradeAnswer(const Json::Value& document, RV1109UpgradeAnswer* answer) {
    // jsoncpp throws on look-ups in values of the wrong kind; every kind is checked first.
    if (!document.isObject()) return false;
    RV1109UpgradeAnswer read;
    const Json::Value* cmd = member(document, "Cmd");
    if (cmd == nullptr || cmd->isNull()) {
        read.kind = RV1109UpgradeAnswer::Kind::Upload;
    } else if (cmd->isString()) {
        const std::string name = cmd->asString();
        if (name == "AswUpdateFile") {
            read.kind = RV1109UpgradeAnswer::Kind::UpdateFile;
        } else if (name == "AswGetUpdateStatus") {
            read.kind = RV1109UpgradeAnswer::Kind::Status;
        } else if (name == "AswSetManualRebootSet") {
            read.kind = RV1109UpgradeAnswer::Kind::Reboot;
        }
    }
    const Json::Value* content = member(document, "Content");
    if (content != nullptr && content->isNull()) content = nullptr;
    if (content != nullptr && !content->isObject()) return false;
    if (!intMember(content, "nResult", &read.result)) return false;
    if (read.kind == RV1109UpgradeAnswer::Kind::Status &&
        (!intMember(content, "UpdateStatus", &read.update_status) ||
         !intMember(content, "Progress", &read.progress))) {
        return false;
    }
    *answer = read;
    return true;
}

std::vector<RV1109UpgradeAnswer> RV1109UpgradeReader::Feed(const void* data, size_t count) {
    std::vector<RV1109UpgradeAnswer> answers;
    std::string text;
    text.swap(carry_);
    if (data != nullptr && count > 0) text.append(static_cast<const char*>(data), count);
    size_t offset = 0;
    // Every pass uses at least one byte.
    while (offset < text.size()) {
        if (!current_.empty()) {
            feedResponse(text, &offset, &answers);
            continue;
        }
        const size_t http = text.find(kHttpPrefix, offset);
        if (http == offset) {
            feedResponse(text, &offset, &answers);
            continue;
        }
        size_t loose_end = http;
        if (http == std::string::npos) {
            // A response may begin in the next read.
            loose_end = text.size() - trailingHttpStart(text, offset);
            carry_ = text.substr(loose_end);
        }
        readLoose(text.substr(offset, loose_end - offset), &answers);
        offset = http == std::string::npos ? text.size() : http;
    }
    return answers;
}

void RV1109UpgradeReader::feedResponse(const std::string& text, size_t* offset,
                                       std::vector<RV1109UpgradeAnswer>* answers) {
    while (*offset < text.size()) {
        size_t take = std::min(text.size() - *offset, kSlice);
        // Once the header told the body's length, the response takes exactly its own bytes.
        if (answer_.framed() && answer_.length() > current_.size()) {
            take = std::min(take, answer_.length() - current_.size());
        }
        const AnswerStatus status = answer_.Feed(text.data() + *offset, take);
        current_.append(text, *offset, take);
        *offset += take;
        if (status == AnswerStatus::NeedMore) continue;

        const bool whole = answer_.framed() && answer_.length() <= current_.size();
        if (status == AnswerStatus::Done) {
            RV1109UpgradeAnswer answer;
            if (ReadRV1109UpgradeAnswer(answer_.document(), &answer)) {
                answer.http_status = answer_.status();
                answers->push_back(answer);
            }
        } else if (!whole) {
            // A header that cannot be read, or more than an answer may hold: read what came as
            // a bare answer is read.
            readLoose(current_, answers);
        }
        // A whole response that cannot be read is skipped. The piece that completed the
        // response may hold the start of the next one; it is read again.
        const size_t end =
            status == AnswerStatus::Done || whole ? answer_.length() : current_.size();
        *offset -= current_.size() - end;
        current_.clear();
        answer_.Reset();
        return;
    }
}

void RV1109UpgradeReader::readLoose(const std::string& text,
                                    std::vector<RV1109UpgradeAnswer>* answers) {
    if (text.empty()) return;
    const size_t zero = text.find('\0');
    const size_t length = zero == std::string::npos ? text.size() : zero;
    size_t start = text.find('{');
    if (start >= length) start = 0;
    Json::Value document;
    if (!ParseDeviceJson(text.data() + start, text.data() + length, &document)) return;
    RV1109UpgradeAnswer answer;
    if (ReadRV1109UpgradeAnswer(document, &answer)) answers->push_back(answer);
}

}  // namespace kestrine
