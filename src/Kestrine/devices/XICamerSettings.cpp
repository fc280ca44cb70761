/*
 * Default bodies of XICamerSettings: both Init forms report success, the move, preset and focus
 * calls do nothing, and the two PTZ getters return null. A subclass therefore overrides only what
 * its camera supports.
 */
#include "Kestrine/devices/XICamerSettings.h"

bool XICamerSettings::Init(const char* /*device_path*/) { return true; }
bool XICamerSettings::Init(const ts_InitInfo& /*info*/) { return true; }
void XICamerSettings::PTZContinueMove(XPTZContinuousMoveAction /*action*/, ts_PTZSpeed /*speed*/) {}
void XICamerSettings::PTZAbsoluteMove(XPTZAbsoluteMoveAction /*action*/, int32_t /*value*/) {}
void XICamerSettings::PTZRelativeMove(XPTZRelativeMoveAction /*action*/, int32_t /*value*/) {}
void XICamerSettings::PTZContinueMoveStop() {}
void XICamerSettings::PanGotoHomePosition() {}
void XICamerSettings::PTZPresetOperation(XPTZPreset /*preset*/, int32_t /*number*/) {}
void XICamerSettings::ImageFocus(XImageFocus /*focus*/, int32_t /*value*/) {}
void XICamerSettings::ImageFocusStop() {}
void XICamerSettings::SetPTZDefalutSettings() {}
// Callers have to expect null from a camera class that does not override these.
std::shared_ptr<PTZSettings> XICamerSettings::GetPTZSettings() { return nullptr; }
std::shared_ptr<ts_PTZSettingsOptions> XICamerSettings::GetPTZSettingsOptions() { return nullptr; }
XICamerSettings::~XICamerSettings() = default;
