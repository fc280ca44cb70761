/*
 * Builds the SOAP bodies, without envelope, for PTZ moves, stops and presets, focus moves, imaging
 * settings and encoder changes. Most bodies are assembled as strings from small helpers: element()
 * wraps text that is already safe, token() escapes caller text first, and optionalFloat() and
 * mode() drop values or whole sub-records that were not given. SetEncoderBody works differently:
 * it edits the configuration parsed from the camera's own GetVideoEncoderConfiguration answer with
 * setPath, then serialises a copy. An empty string is the common failure result, and the sender
 * reports it as unusable arguments.
 */
#include "OnvifRequests.h"

#include <libxml/tree.h>

#include <cstdio>
#include <memory>

#include "OnvifAnswers.h"
#include "SoapEnvelope.h"
#include "XmlDocument.h"

namespace palisade {

namespace {

// Formats with %g, so at most six significant digits and no trailing zeros: 0.5f becomes "0.5" and
// -1.0f becomes "-1".
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

// Any speed outside (0, 1] falls back to 0.5. That includes zero, negatives and NaN, since every
// comparison with NaN is false.
float speedOrDefault(float speed) { return speed > 0.0f && speed <= 1.0f ? speed : 0.5f; }

// The text is inserted as given, so it must already be escaped or be a number; token() is the
// escaping variant.
std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// Escapes the value with XmlEscape, so a caller's token containing characters such as < or & is
// sent as entities inside the element.
std::string token(const char* name, std::string_view value) {
    return element(name, XmlEscape(value));
}

// A null pointer means the value was not given, and the element is then left out entirely rather
// than sent empty.
void optionalFloat(std::string* out, const char* name, const float* value) {
    if (value != nullptr) *out += element(name, number(*value));
}

// Maps 0 and 1 to the two mode names; any other value gives nullptr, which the callers use to drop
// the whole sub-record.
const char* mode(int32_t value, const char* zero, const char* one) {
    return value == 0 ? zero : value == 1 ? one : nullptr;
}

// Sets the text of the child at `path` below node, creating missing elements in node's
// namespace.
void setPath(xmlNodePtr node, std::string_view path, const std::string& text) {
    // Each round takes the name before the next '/'. For example, "RateControl/BitrateLimit"
    // visits RateControl and then BitrateLimit. An element that Child finds is reused; otherwise a
    // new one is appended.
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        xmlNodePtr child = Child(node, name);
        if (child == nullptr) {
            child = xmlNewChild(node, node->ns, reinterpret_cast<const xmlChar*>(name.c_str()),
                                nullptr);
            // If libxml2 cannot create the element, the text is not set at all.
            if (child == nullptr) return;
        }
        node = child;
        // After the last name the remaining path is empty, which ends the loop with node at the
        // target element.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    // The text is escaped first because xmlNodeSetContent interprets entity references in its
    // argument. The call replaces any existing children of the node.
    xmlNodeSetContent(node, reinterpret_cast<const xmlChar*>(XmlEscape(text).c_str()));
}

}  // namespace

std::string ContinuousMoveBody(std::string_view profile, int action, const PalisadeSpeed* speed) {
    // Each row gives the signs of pan x, tilt y and zoom for one action. Rows with a nonzero third
    // column are zoom moves. For example, action 5 with pan_tilt 0.8 yields PanTilt x="0.8"
    // y="0.8", and action 9 with the default zoom yields Zoom x="-0.5".
    static const int directions[10][3] = {
        {0, 1, 0}, {0, -1, 0},  {-1, 0, 0}, {1, 0, 0}, {-1, 1, 0},
        {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {0, 0, 1}, {0, 0, -1},
    };
    // An action outside 0..9 gives an empty body, which the sender reports as unusable arguments.
    if (action < 0 || action > 9) return {};
    const float pan_tilt = speedOrDefault(speed != nullptr ? speed->pan_tilt : 0.0f);
    const float zoom = speedOrDefault(speed != nullptr ? speed->zoom : 0.0f);
    const int* d = directions[action];
    std::string body =
        "<tptz:ContinuousMove>" + token("tptz:ProfileToken", profile) + "<tptz:Velocity>";
    // No row mixes pan-tilt with zoom, so each velocity carries exactly one of the two elements.
    if (d[2] == 0) {
        body += "<tt:PanTilt x=\"" + number(d[0] * pan_tilt) + "\" y=\"" + number(d[1] * pan_tilt) +
                "\"/>";
    } else {
        body += "<tt:Zoom x=\"" + number(d[2] * zoom) + "\"/>";
    }
    return body + "</tptz:Velocity></tptz:ContinuousMove>";
}

std::string StopBody(std::string_view profile) {
    return "<tptz:Stop>" + token("tptz:ProfileToken", profile) +
           "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";
}

// An empty preset token, or any operation other than 0 or 2, gives an empty body; operation 1
// (setting a preset) is built by SetPresetBody instead.
std::string PresetBody(std::string_view profile, int operation, std::string_view preset) {
    if (preset.empty()) return {};
    switch (operation) {
        case 0:
            return "<tptz:GotoPreset>" + token("tptz:ProfileToken", profile) +
                   token("tptz:PresetToken", preset) + "</tptz:GotoPreset>";
        case 2:
            return "<tptz:RemovePreset>" + token("tptz:ProfileToken", profile) +
                   token("tptz:PresetToken", preset) + "</tptz:RemovePreset>";
        default:
            return {};
    }
}

std::string SetPresetBody(std::string_view profile, std::string_view name, std::string_view preset) {
    std::string body = "<tptz:SetPreset>" + token("tptz:ProfileToken", profile);
    // Name and token are each optional; with neither, the camera picks both.
    if (!name.empty()) body += token("tptz:PresetName", name);
    if (!preset.empty()) body += token("tptz:PresetToken", preset);
    return body + "</tptz:SetPreset>";
}

std::string GotoHomeBody(std::string_view profile) {
    return "<tptz:GotoHomePosition>" + token("tptz:ProfileToken", profile) +
           "</tptz:GotoHomePosition>";
}

std::string FocusMoveBody(std::string_view source, int focus, int value) {
    if (focus != 0 && focus != 1) return {};
    // A value of 1..100 scales to 0.01..1.0, so 40 gives 0.4, and anything else gives 0.5. Focus 0
    // negates the speed, so focus 0 with value 40 sends Speed -0.4.
    const float speed = value >= 1 && value <= 100 ? value / 100.0f : 0.5f;
    return "<timg:Move>" + token("timg:VideoSourceToken", source) + "<timg:Focus><tt:Continuous>" +
           element("tt:Speed", number(focus == 0 ? -speed : speed)) +
           "</tt:Continuous></timg:Focus></timg:Move>";
}

std::string FocusStopBody(std::string_view source) {
    return "<timg:Stop>" + token("timg:VideoSourceToken", source) + "</timg:Stop>";
}

std::string SetImagingBody(std::string_view source, const PalisadeImagingSettings& settings) {
    // Elements in the schema's order; a sub-record is sent only with a known mode.
    std::string values;
    if (const PalisadeModeLevel* backlight = settings.backlight_compensation) {
        if (const char* name = mode(backlight->mode, "OFF", "ON")) {
            values += "<tt:BacklightCompensation>" + element("tt:Mode", name);
            optionalFloat(&values, "tt:Level", backlight->level);
            values += "</tt:BacklightCompensation>";
        }
    }
    optionalFloat(&values, "tt:Brightness", settings.brightness);
    optionalFloat(&values, "tt:ColorSaturation", settings.color_saturation);
    optionalFloat(&values, "tt:Contrast", settings.contrast);
    if (const PalisadeExposure* exposure = settings.exposure) {
        if (const char* name = mode(exposure->mode, "AUTO", "MANUAL")) {
            values += "<tt:Exposure>" + element("tt:Mode", name);
            optionalFloat(&values, "tt:MinExposureTime", exposure->min_exposure_time);
            optionalFloat(&values, "tt:MaxExposureTime", exposure->max_exposure_time);
            optionalFloat(&values, "tt:MinGain", exposure->min_gain);
            optionalFloat(&values, "tt:MaxGain", exposure->max_gain);
            optionalFloat(&values, "tt:ExposureTime", exposure->exposure_time);
            optionalFloat(&values, "tt:Gain", exposure->gain);
            optionalFloat(&values, "tt:Iris", exposure->iris);
            values += "</tt:Exposure>";
        }
    }
    if (const PalisadeFocus* focus = settings.focus) {
        if (const char* name = mode(focus->auto_focus_mode, "AUTO", "MANUAL")) {
            values += "<tt:Focus>" + element("tt:AutoFocusMode", name);
            optionalFloat(&values, "tt:DefaultSpeed", focus->default_speed);
            optionalFloat(&values, "tt:NearLimit", focus->near_limit);
            optionalFloat(&values, "tt:FarLimit", focus->far_limit);
            values += "</tt:Focus>";
        }
    }
    if (settings.ir_cut_filter != nullptr) {
        // ir_cut_filter 0, 1 and 2 map to ON, OFF and AUTO; any other value leaves the element
        // out.
        static const char* const names[3] = {"ON", "OFF", "AUTO"};
        const int32_t ir = *settings.ir_cut_filter;
        if (ir >= 0 && ir <= 2) values += element("tt:IrCutFilter", names[ir]);
    }
    optionalFloat(&values, "tt:Sharpness", settings.sharpness);
    if (const PalisadeModeLevel* wdr = settings.wide_dynamic_range) {
        if (const char* name = mode(wdr->mode, "OFF", "ON")) {
            values += "<tt:WideDynamicRange>" + element("tt:Mode", name);
            optionalFloat(&values, "tt:Level", wdr->level);
            values += "</tt:WideDynamicRange>";
        }
    }
    if (const PalisadeWhiteBalance* balance = settings.white_balance) {
        if (const char* name = mode(balance->mode, "AUTO", "MANUAL")) {
            values += "<tt:WhiteBalance>" + element("tt:Mode", name);
            optionalFloat(&values, "tt:CrGain", balance->cr_gain);
            optionalFloat(&values, "tt:CbGain", balance->cb_gain);
            values += "</tt:WhiteBalance>";
        }
    }
    // When no value was given, an ImagingSettings element with no children is sent.
    // ForcePersistence true asks the camera to store the settings persistently.
    return "<timg:SetImagingSettings>" + token("timg:VideoSourceToken", source) +
           "<timg:ImagingSettings>" + values +
           "</timg:ImagingSettings><timg:ForcePersistence>true</timg:ForcePersistence>"
           "</timg:SetImagingSettings>";
}

std::string SetEncoderBody(std::string_view get_answer,
                           const PalisadeVideoEncoderConfiguration& changes) {
    // configuration points into this parsed tree, so the setPath calls below edit doc's tree in
    // place; doc keeps ownership until the function returns.
    const XmlDocument doc(get_answer);
    const xmlNodePtr root = doc.root();
    if (root == nullptr || LocalName(root) != "Envelope") return {};
    xmlNodePtr configuration =
        Child(Child(Child(root, "Body"), "GetVideoEncoderConfigurationResponse"), "Configuration");
    // Without a token attribute the set request could not name the configuration, so no body is
    // built.
    if (configuration == nullptr || Attribute(configuration, "token").empty()) return {};

    // Only fields above zero, and an encoding of zero or more, replace the camera's value; the
    // others keep what the answer held. An encoding number with no known name fails the whole
    // body.
    if (changes.encoding >= 0) {
        const char* name = EncodingName(changes.encoding);
        if (name == nullptr) return {};
        setPath(configuration, "Encoding", name);
    }
    if (changes.width > 0)
        setPath(configuration, "Resolution/Width", std::to_string(changes.width));
    if (changes.height > 0) {
        setPath(configuration, "Resolution/Height", std::to_string(changes.height));
    }
    if (changes.quality > 0) setPath(configuration, "Quality", std::to_string(changes.quality));
    if (changes.frame_rate > 0) {
        setPath(configuration, "RateControl/FrameRateLimit", std::to_string(changes.frame_rate));
    }
    if (changes.encoding_interval > 0) {
        setPath(configuration, "RateControl/EncodingInterval",
                std::to_string(changes.encoding_interval));
    }
    if (changes.bitrate_limit > 0) {
        setPath(configuration, "RateControl/BitrateLimit", std::to_string(changes.bitrate_limit));
    }
    if (changes.gov_length > 0) {
        // Encoding is read after any change above, so switching to MPEG4 in the same call places
        // GovLength under MPEG4; every other encoding uses H264.
        const bool mpeg4 = PathText(configuration, "Encoding") == "MPEG4";
        setPath(configuration, mpeg4 ? "MPEG4/GovLength" : "H264/GovLength",
                std::to_string(changes.gov_length));
    }

    // Copied into a document of its own so that it carries the namespaces it uses.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> out(xmlNewDoc(BAD_CAST "1.0"), &xmlFreeDoc);
    if (!out) return {};
    // The third argument 1 makes a recursive copy, with all child elements and attributes.
    xmlNodePtr copy = xmlDocCopyNode(configuration, out.get(), 1);
    if (copy == nullptr) return {};
    xmlDocSetRootElement(out.get(), copy);
    // Adds declarations to the copy for the namespaces its elements use; in the answer they may
    // have been declared only on ancestors such as the Envelope.
    xmlReconciliateNs(out.get(), copy);
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
    // Dumped with no indentation or formatting; a dump error gives an empty body.
    if (!buffer || xmlNodeDump(buffer.get(), out.get(), copy, 0, 0) < 0) return {};
    return "<trt:SetVideoEncoderConfiguration>" +
           std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get()))) +
           "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>";
}

}  // namespace palisade
