#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "Kestrine/devices/XOnvifProtocol.h"

// What the camera actions print: tables of rows for people, JSON for scripts.
namespace kestrine::tool::camera {

// Palisade's encoding numbers, as the camera names them.
extern const char* const kEncodings[3];
// The modes of exposure, focus and white balance; the infrared cut filter's.
extern const char* const kModes[2];
extern const char* const kIrCut[3];

int indexOf(const std::string& name, const char* const* names, int count);
std::string modeName(int32_t mode);
std::string encodingName(int32_t encoding);
std::string number(float value);
// Cameras store what they are given with their own precision.
bool same(float kept, float asked);

void printJson(const Json::Value& value);
// A row of a table of device text, shown safe for a terminal.
void printRow(const std::string& name, const std::string& value);
void printImaging(const ImagingSettings& settings, bool json);
void printEncoder(const ts_VideoEncoderConfiguration& configuration, bool json);
void printOptions(const VideoEncoderConfigurationOptions& options, bool json);
// Nothing filled in: the camera gave no options.
bool emptyOptions(const VideoEncoderConfigurationOptions& options);

}  // namespace kestrine::tool::camera
