/*
 * Turns SOAP answers from ONVIF devices into plain values. Each reader parses the text into an
 * XmlDocument and finds the Envelope's Body. Most then look for a named response element in a Body
 * without a Fault, and copy fields through PathText, ParseInt and ParseFloat. Text meant for
 * display goes through printable and service URLs through IsServiceUrl, and optional numbers stay
 * unset when absent or unparsable. Readers that fill vectors append to what the caller passed in.
 */
#include "OnvifAnswers.h"

#include <ctime>

#include "XmlDocument.h"

namespace palisade {

namespace {

// The Body of a well-formed SOAP envelope, or null.
xmlNodePtr body(const XmlDocument& doc) {
    const xmlNodePtr root = doc.root();
    // A root with any other local name yields null, and the readers built on this then fail.
    if (root == nullptr || LocalName(root) != "Envelope") return nullptr;
    return Child(root, "Body");
}

// The response element named `name` in a SOAP answer that is no fault.
xmlNodePtr response(const XmlDocument& doc, std::string_view name) {
    const xmlNodePtr content = body(doc);
    // A Body holding a Fault counts as no response, even if the named element is also present.
    if (content == nullptr || Child(content, "Fault") != nullptr) return nullptr;
    return Child(content, name);
}

template <typename T>
bool setIf(const std::string& text, std::optional<T>* value) {
    // The parser is chosen at compile time; the optional is written only on success, so an earlier
    // value survives a missing or bad field.
    T parsed{};
    bool ok;
    if constexpr (std::is_same_v<T, float>) {
        ok = ParseFloat(text, &parsed);
    } else {
        ok = ParseInt(text, &parsed);
    }
    if (ok) *value = parsed;
    return ok;
}

std::optional<Range> readRange(const xmlNode* node) {
    if (node == nullptr) return std::nullopt;
    Range range;
    // Both bounds must parse, or the whole range is absent.
    if (!ParseInt(PathText(node, "Min"), &range.min) ||
        !ParseInt(PathText(node, "Max"), &range.max)) {
        return std::nullopt;
    }
    return range;
}

int32_t modeNumber(const std::string& mode, const char* zero, const char* one) {
    // Exact, case-sensitive comparison: "off" or a missing Mode gives -1.
    if (mode == zero) return 0;
    if (mode == one) return 1;
    return -1;
}

// Device text meant for people: control characters blanked, cut to `limit` bytes.
std::string printable(std::string text, size_t limit) {
    // Cut before blanking, so the result is at most limit bytes; bytes from 0x80 up are left as
    // they are.
    if (text.size() > limit) text.resize(limit);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

std::optional<FloatRange> readFloatRange(const xmlNode* node) {
    if (node == nullptr) return std::nullopt;
    FloatRange range;
    if (!ParseFloat(PathText(node, "Min"), &range.min) ||
        !ParseFloat(PathText(node, "Max"), &range.max) || range.min > range.max) {
        return std::nullopt;
    }
    return range;
}

bool keepUrl(const std::string& url, std::string* slot) {
    // When the URL is refused, the slot keeps its earlier value.
    if (!IsServiceUrl(url)) return false;
    *slot = url;
    return true;
}

}  // namespace

bool IsServiceUrl(std::string_view url) {
    if (url.empty() || url.size() > 255) return false;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> FaultReason(std::string_view answer) {
    const XmlDocument doc(answer);
    const xmlNodePtr fault = Child(body(doc), "Fault");
    if (fault == nullptr) return std::nullopt;
    std::string reason = PathText(fault, "Reason/Text");
    // The SOAP 1.2 reason is tried first, then the SOAP 1.1 element, and the fixed text is used
    // when neither has any.
    if (reason.empty()) reason = PathText(fault, "faultstring");  // SOAP 1.1
    if (reason.empty()) reason = "SOAP fault";
    // Cut to 200 bytes; control characters are not blanked here as they are in ReadFault.
    return reason.substr(0, 200);
}

bool ReadFault(std::string_view answer, Fault* fault) {
    const XmlDocument doc(answer);
    const xmlNodePtr node = Child(body(doc), "Fault");
    if (node == nullptr) return false;
    const xmlNodePtr code = Child(node, "Code");
    if (code != nullptr) {
        // A SOAP 1.2 fault takes its code from Code/Value and its chain from nested Subcode
        // elements, each value cut to 100 bytes.
        fault->code = printable(PathText(code, "Value"), 100);
        // Subcodes nest; a camera's chain is short, a hostile one is cut off.
        xmlNodePtr subcode = Child(code, "Subcode");
        for (int depth = 0; subcode != nullptr && depth < 8; ++depth) {
            // Appended to any subcodes the caller's Fault already holds.
            fault->subcodes.push_back(printable(PathText(subcode, "Value"), 100));
            subcode = Child(subcode, "Subcode");
        }
    } else {
        fault->code = printable(PathText(node, "faultcode"), 100);  // SOAP 1.1
    }
    std::string reason = PathText(node, "Reason/Text");
    if (reason.empty()) reason = PathText(node, "faultstring");
    fault->reason = printable(reason, 200);
    return true;
}

bool ReadDeviceInformation(std::string_view answer, DeviceInformation* information) {
    const XmlDocument doc(answer);
    const xmlNodePtr node = response(doc, "GetDeviceInformationResponse");
    if (node == nullptr) return false;
    // Each field has its control characters blanked and is cut to 127 bytes; a missing one becomes
    // empty.
    information->manufacturer = printable(PathText(node, "Manufacturer"), 127);
    information->model = printable(PathText(node, "Model"), 127);
    information->firmware_version = printable(PathText(node, "FirmwareVersion"), 127);
    information->serial_number = printable(PathText(node, "SerialNumber"), 127);
    information->hardware_id = printable(PathText(node, "HardwareId"), 127);
    return true;
}

bool ReadMediaUri(std::string_view answer, std::string* uri) {
    const XmlDocument doc(answer);
    const xmlNodePtr content = body(doc);
    if (content == nullptr || Child(content, "Fault") != nullptr) return false;
    xmlNodePtr media = Child(content, "GetStreamUriResponse");
    // Stream and snapshot answers share the MediaUri/Uri layout, so either response element is
    // accepted.
    if (media == nullptr) media = Child(content, "GetSnapshotUriResponse");
    const std::string text = PathText(media, "MediaUri/Uri");
    if (text.empty() || text.size() > 1023) return false;
    // A URI with a space, control byte or DEL is refused outright rather than cleaned; unlike
    // IsServiceUrl, any scheme and bytes from 0x80 up pass.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    *uri = text;
    return true;
}

bool ReadPresets(std::string_view answer, std::vector<Preset>* presets) {
    const XmlDocument doc(answer);
    const xmlNodePtr list = response(doc, "GetPresetsResponse");
    if (list == nullptr) return false;
    for (const xmlNodePtr node : Children(list, "Preset")) {
        Preset preset;
        preset.token = Attribute(node, "token");
        // Comparing the token with its printable form finds control characters without changing
        // the token.
        if (preset.token.empty() || preset.token.size() > 255 ||
            printable(preset.token, 255) != preset.token) {
            continue;  // a token that could not be sent back as it is
        }
        preset.name = printable(PathText(node, "Name"), 255);
        presets->push_back(std::move(preset));
    }
    // True even when the list was empty or every preset was skipped.
    return true;
}

bool ReadSetPresetToken(std::string_view answer, std::string* token) {
    const XmlDocument doc(answer);
    const std::string text = PathText(response(doc, "SetPresetResponse"), "PresetToken");
    // Same token rule as ReadPresets: 1 to 255 bytes with no control character.
    if (text.empty() || text.size() > 255 || printable(text, 255) != text) return false;
    *token = text;
    return true;
}

bool ReadImagingOptions(std::string_view answer, ImagingRanges* ranges) {
    const XmlDocument doc(answer);
    const xmlNodePtr options = Child(response(doc, "GetOptionsResponse"), "ImagingOptions");
    if (options == nullptr) return false;
    // Each range is assigned, so one missing from this answer clears any earlier value.
    ranges->brightness = readFloatRange(Child(options, "Brightness"));
    ranges->color_saturation = readFloatRange(Child(options, "ColorSaturation"));
    ranges->contrast = readFloatRange(Child(options, "Contrast"));
    ranges->sharpness = readFloatRange(Child(options, "Sharpness"));
    const xmlNodePtr exposure = Child(options, "Exposure");
    ranges->exposure_time = readFloatRange(Child(exposure, "ExposureTime"));
    ranges->gain = readFloatRange(Child(exposure, "Gain"));
    ranges->iris = readFloatRange(Child(exposure, "Iris"));
    const xmlNodePtr balance = Child(options, "WhiteBalance");
    // YrGain and YbGain fill cr_gain and cb_gain.
    ranges->cr_gain = readFloatRange(Child(balance, "YrGain"));
    ranges->cb_gain = readFloatRange(Child(balance, "YbGain"));
    return true;
}

bool IsResponse(std::string_view answer, std::string_view element) {
    const XmlDocument doc(answer);
    // Only the element name is checked; a Fault in the Body makes this false.
    return response(doc, element) != nullptr;
}

bool ReadSystemDateAndTime(std::string_view answer, int64_t* utc_seconds) {
    const XmlDocument doc(answer);
    const xmlNodePtr utc =
        Path(response(doc, "GetSystemDateAndTimeResponse"), "SystemDateAndTime/UTCDateTime");
    int32_t year, month, day, hour, minute, second;
    if (!ParseInt(PathText(utc, "Date/Year"), &year) ||
        !ParseInt(PathText(utc, "Date/Month"), &month) ||
        !ParseInt(PathText(utc, "Date/Day"), &day) ||
        !ParseInt(PathText(utc, "Time/Hour"), &hour) ||
        !ParseInt(PathText(utc, "Time/Minute"), &minute) ||
        !ParseInt(PathText(utc, "Time/Second"), &second)) {
        return false;
    }
    // Day is only checked against 31, and second may be 60; timegm normalises overflow, so
    // 2023-02-30 becomes 2 March.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return false;
    }
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    *utc_seconds = static_cast<int64_t>(timegm(&time));
    return true;
}

bool ReadCapabilities(std::string_view answer, ServiceAddresses* services) {
    const XmlDocument doc(answer);
    const xmlNodePtr capabilities = Child(response(doc, "GetCapabilitiesResponse"), "Capabilities");
    if (capabilities == nullptr) return false;
    // Each address is kept only if it passes IsServiceUrl; the call succeeds even when none does.
    keepUrl(PathText(capabilities, "Device/XAddr"), &services->device);
    keepUrl(PathText(capabilities, "Media/XAddr"), &services->media);
    keepUrl(PathText(capabilities, "PTZ/XAddr"), &services->ptz);
    keepUrl(PathText(capabilities, "Imaging/XAddr"), &services->imaging);
    return true;
}

bool ReadServices(std::string_view answer, ServiceAddresses* services) {
    const XmlDocument doc(answer);
    const xmlNodePtr list = response(doc, "GetServicesResponse");
    if (list == nullptr) return false;
    for (const xmlNodePtr service : Children(list, "Service")) {
        const std::string space = PathText(service, "Namespace");
        const std::string url = PathText(service, "XAddr");
        // Namespaces must match exactly; when one appears twice, the later valid address wins.
        if (space == "http://www.onvif.org/ver10/device/wsdl") keepUrl(url, &services->device);
        if (space == "http://www.onvif.org/ver10/media/wsdl") keepUrl(url, &services->media);
        if (space == "http://www.onvif.org/ver20/ptz/wsdl") keepUrl(url, &services->ptz);
        if (space == "http://www.onvif.org/ver20/imaging/wsdl") keepUrl(url, &services->imaging);
    }
    return true;
}

bool ReadProfiles(std::string_view answer, std::vector<Profile>* profiles) {
    const XmlDocument doc(answer);
    const xmlNodePtr list = response(doc, "GetProfilesResponse");
    if (list == nullptr) return false;
    for (const xmlNodePtr node : Children(list, "Profiles")) {
        Profile profile;
        profile.token = Attribute(node, "token");
        // Profiles without a token are dropped; a token that is present is copied unfiltered.
        if (profile.token.empty()) continue;
        profile.name = printable(PathText(node, "Name"), 127);
        profile.video_source_token = PathText(node, "VideoSourceConfiguration/SourceToken");
        const xmlNodePtr encoder = Child(node, "VideoEncoderConfiguration");
        profile.video_encoder_token = Attribute(encoder, "token");
        profile.encoding = EncodingNumber(PathText(encoder, "Encoding"));
        // Width and height keep their previous values when they are missing or unparsable.
        ParseInt(PathText(encoder, "Resolution/Width"), &profile.width);
        ParseInt(PathText(encoder, "Resolution/Height"), &profile.height);
        profile.has_ptz = Child(node, "PTZConfiguration") != nullptr;
        profiles->push_back(std::move(profile));
    }
    // Tests the whole vector, so entries the caller already had also make this true.
    return !profiles->empty();
}

bool ReadImagingSettings(std::string_view answer, ImagingValues* values) {
    const XmlDocument doc(answer);
    const xmlNodePtr settings =
        Child(response(doc, "GetImagingSettingsResponse"), "ImagingSettings");
    if (settings == nullptr) return false;
    if (const xmlNodePtr backlight = Child(settings, "BacklightCompensation")) {
        // Modes are read only when their element exists; then an unknown or absent Mode becomes
        // -1.
        values->backlight_mode = modeNumber(PathText(backlight, "Mode"), "OFF", "ON");
        setIf(PathText(backlight, "Level"), &values->backlight_level);
    }
    setIf(PathText(settings, "Brightness"), &values->brightness);
    setIf(PathText(settings, "ColorSaturation"), &values->color_saturation);
    setIf(PathText(settings, "Contrast"), &values->contrast);
    if (const xmlNodePtr exposure = Child(settings, "Exposure")) {
        values->exposure_mode = modeNumber(PathText(exposure, "Mode"), "AUTO", "MANUAL");
        // Gives the index order of exposure, from 0 for MinExposureTime to 6 for ExposureTime.
        static const char* const names[7] = {
            "MinExposureTime", "MaxExposureTime", "Gain",        "Iris",
            "MinGain",         "MaxGain",         "ExposureTime"};
        for (int i = 0; i < 7; ++i) setIf(PathText(exposure, names[i]), &values->exposure[i]);
    }
    if (const xmlNodePtr focus = Child(settings, "Focus")) {
        values->focus_mode = modeNumber(PathText(focus, "AutoFocusMode"), "AUTO", "MANUAL");
        setIf(PathText(focus, "DefaultSpeed"), &values->focus[0]);
        setIf(PathText(focus, "NearLimit"), &values->focus[1]);
        setIf(PathText(focus, "FarLimit"), &values->focus[2]);
    }
    const std::string ir = PathText(settings, "IrCutFilter");
    // ON gives 0, OFF 1 and AUTO 2; any other text leaves ir_cut_filter untouched.
    if (ir == "ON") values->ir_cut_filter = 0;
    if (ir == "OFF") values->ir_cut_filter = 1;
    if (ir == "AUTO") values->ir_cut_filter = 2;
    setIf(PathText(settings, "Sharpness"), &values->sharpness);
    if (const xmlNodePtr wdr = Child(settings, "WideDynamicRange")) {
        values->wdr_mode = modeNumber(PathText(wdr, "Mode"), "OFF", "ON");
        setIf(PathText(wdr, "Level"), &values->wdr_level);
    }
    if (const xmlNodePtr balance = Child(settings, "WhiteBalance")) {
        values->white_balance_mode = modeNumber(PathText(balance, "Mode"), "AUTO", "MANUAL");
        setIf(PathText(balance, "CrGain"), &values->cr_gain);
        setIf(PathText(balance, "CbGain"), &values->cb_gain);
    }
    return true;
}

// EncodingName reverses this for 0 to 2; other values give -1 here and null there.
int32_t EncodingNumber(std::string_view name) {
    if (name == "JPEG") return 0;
    if (name == "MPEG4") return 1;
    if (name == "H264") return 2;
    return -1;
}

const char* EncodingName(int32_t number) {
    switch (number) {
        case 0:
            return "JPEG";
        case 1:
            return "MPEG4";
        case 2:
            return "H264";
        default:
            return nullptr;
    }
}

bool ReadVideoEncoderConfiguration(std::string_view answer, EncoderValues* values) {
    const XmlDocument doc(answer);
    const xmlNodePtr content = body(doc);
    if (content == nullptr || Child(content, "Fault") != nullptr) return false;
    xmlNodePtr configuration =
        Child(Child(content, "GetVideoEncoderConfigurationResponse"), "Configuration");
    if (configuration == nullptr) {
        // The plural response is accepted too, and its first Configurations element is read.
        configuration =
            Child(Child(content, "GetVideoEncoderConfigurationsResponse"), "Configurations");
    }
    if (configuration == nullptr) return false;
    values->token = Attribute(configuration, "token");
    values->encoding = EncodingNumber(PathText(configuration, "Encoding"));
    // Only width and height are required; the other fields stay unchanged when absent.
    if (!ParseInt(PathText(configuration, "Resolution/Width"), &values->width) ||
        !ParseInt(PathText(configuration, "Resolution/Height"), &values->height)) {
        return false;
    }
    ParseInt(PathText(configuration, "Quality"), &values->quality);
    ParseInt(PathText(configuration, "RateControl/FrameRateLimit"), &values->frame_rate);
    ParseInt(PathText(configuration, "RateControl/EncodingInterval"), &values->encoding_interval);
    ParseInt(PathText(configuration, "RateControl/BitrateLimit"), &values->bitrate_limit);
    // GovLength is looked up under H264 first, then under MPEG4.
    if (!ParseInt(PathText(configuration, "H264/GovLength"), &values->gov_length)) {
        ParseInt(PathText(configuration, "MPEG4/GovLength"), &values->gov_length);
    }
    return true;
}

bool ReadVideoEncoderOptions(std::string_view answer, EncoderOptionValues* values) {
    const XmlDocument doc(answer);
    const xmlNodePtr options =
        Child(response(doc, "GetVideoEncoderConfigurationOptionsResponse"), "Options");
    if (options == nullptr) return false;
    values->quality = readRange(Child(options, "QualityRange"));
    const auto readCodec = [](const xmlNode* node, EncoderOptionValues::Codec* codec) {
        if (node == nullptr) return;
        // Set as soon as the codec element exists, even if none of its children can be used.
        codec->present = true;
        for (const xmlNodePtr resolution : Children(node, "ResolutionsAvailable")) {
            int32_t width, height;
            if (ParseInt(PathText(resolution, "Width"), &width) &&
                ParseInt(PathText(resolution, "Height"), &height)) {
                // A resolution is kept only when both of its dimensions parse.
                codec->resolutions.emplace_back(width, height);
            }
        }
        codec->gov_length = readRange(Child(node, "GovLengthRange"));
        codec->frame_rate = readRange(Child(node, "FrameRateRange"));
        codec->encoding_interval = readRange(Child(node, "EncodingIntervalRange"));
        codec->bitrate = readRange(Child(node, "BitrateRange"));
    };
    readCodec(Child(options, "JPEG"), &values->jpeg);
    readCodec(Child(options, "H264"), &values->h264);
    // Bitrate ranges live in the Extension on media version 1.
    const xmlNodePtr extension = Child(options, "Extension");
    // An Extension range replaces the main one only when it is present and both bounds parse.
    if (const auto bitrate = readRange(Path(extension, "H264/BitrateRange"))) {
        values->h264.bitrate = bitrate;
    }
    if (const auto bitrate = readRange(Path(extension, "JPEG/BitrateRange"))) {
        values->jpeg.bitrate = bitrate;
    }
    return true;
}

bool ReadProbeMatches(std::string_view answer, std::vector<ProbeMatch>* matches) {
    const XmlDocument doc(answer);
    // There is no Fault check and no named response here: a Body holding ProbeMatches is enough.
    const xmlNodePtr list = Child(body(doc), "ProbeMatches");
    if (list == nullptr) return false;
    for (const xmlNodePtr node : Children(list, "ProbeMatch")) {
        ProbeMatch match;
        match.endpoint = PathText(node, "EndpointReference/Address");
        match.xaddrs = PathText(node, "XAddrs");
        match.scopes = PathText(node, "Scopes");
        match.types = PathText(node, "Types");
        // A match with neither an endpoint address nor XAddrs is skipped.
        if (match.endpoint.empty() && match.xaddrs.empty()) continue;
        matches->push_back(std::move(match));
    }
    return !matches->empty();
}

std::string ReadRelatesTo(std::string_view answer) {
    const XmlDocument doc(answer);
    const xmlNodePtr root = doc.root();
    if (root == nullptr) return {};
    // No Envelope check is made: the Header under the root is read whatever the root is called.
    return PathText(Child(root, "Header"), "RelatesTo");
}

}  // namespace palisade
