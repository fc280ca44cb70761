#include "Kestrine/runtime/DeviceJson.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace kestrine {

namespace {

Json::CharReaderBuilder deviceReaderBuilder() {
    Json::CharReaderBuilder builder;
    // The settings of jsoncpp's classic reader, which the devices' documents were written for.
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["failIfExtra"] = false;
    builder["rejectDupKeys"] = false;
    builder["allowSpecialFloats"] = false;
    builder["skipBom"] = false;
    builder["stackLimit"] = kDeviceJsonDepth;
    return builder;
}

}  // namespace

bool ParseDeviceJson(const char* begin, const char* end, Json::Value* value) {
    if (begin == nullptr || end < begin || value == nullptr) return false;
    static const Json::CharReaderBuilder builder = deviceReaderBuilder();
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A failed parse leaves a half-built document; only a whole one is handed out.
        Json::Value document;
        if (!reader->parse(begin, end, &document, nullptr)) return false;
        value->swap(document);
        return true;
    } catch (const std::exception&) {
        // Past the nesting limit the reader throws; out of memory is no document either.
        return false;
    }
}

}  // namespace kestrine
