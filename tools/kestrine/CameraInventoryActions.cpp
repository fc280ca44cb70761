// kestrine camera: what the camera is (information, profiles, stream and snapshot URIs) and the
// cameras on the networks.

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CameraCommand.h"
#include "CameraDiscovery.h"
#include "CameraOutput.h"
#include "Kestrine/devices/XOnvifProtocol.h"
#include "Kestrine/devices/XOnvifSearchTask.h"
#include "TerminalText.h"

namespace kestrine::tool {

using namespace camera;

// Each leaf maps a subcommand to the Action that Run dispatches on; discover is the one action Run
// handles before any login or address check.
void CameraCommand::registerInventory(CLI::App* camera) {
    leaf(camera, "info", "Show the camera's maker, model, firmware, serial number and hardware",
         Action::Info);
    leaf(camera, "profiles", "List the media profiles (token, name, encoder, resolution)",
         Action::Profiles);
    leaf(camera, "stream-uri", "Show the RTSP stream URI of the profile", Action::StreamUri);
    leaf(camera, "snapshot-uri", "Show the JPEG snapshot URI of the profile",
         Action::SnapshotUri);
    leaf(camera, "discover",
         "List the ONVIF cameras that answer a WS-Discovery probe on each adapter with a default "
         "gateway, with their names, hardware, locations and service addresses",
         Action::Discover);
}

int CameraCommand::runInfo() {
    XOnvifProtocol* const onvif = XOnvifProtocol::Get();
    ts_OnvifDeviceInformation info;
    bool ok = false;
    // The lambda writes info and ok by reference; call returns only after the worker has finished,
    // so both are set when they are read here.
    call([onvif, &info, &ok] { ok = onvif->GetDeviceInformation(&info); });
    if (!ok) return failed("info");
    // rows holds the JSON keys and labels holds the text labels, matched by index, so the two
    // arrays must keep the same order and length.
    const std::pair<const char*, const std::string*> rows[] = {
        {"manufacturer", &info.manufacturer},   {"model", &info.model},
        {"firmwareVersion", &info.firmware_version}, {"serialNumber", &info.serial_number},
        {"hardwareId", &info.hardware_id},
    };
    const char* const labels[] = {"manufacturer", "model", "firmware", "serial number",
                                  "hardware id"};
    Json::Value out(Json::objectValue);
    // Both outputs are built in one pass: text rows print as they go, and the JSON object prints
    // once at the end.
    for (size_t i = 0; i < std::size(rows); ++i) {
        out[rows[i].first] = *rows[i].second;
        if (!json_) printRow(labels[i], *rows[i].second);
    }
    if (json_) printJson(out);
    return kExitOk;
}

int CameraCommand::runProfiles() {
    XOnvifProtocol* const onvif = XOnvifProtocol::Get();
    std::vector<ts_OnvifProfile> profiles;
    bool ok = false;
    call([onvif, &profiles, &ok] { ok = onvif->GetProfiles(&profiles); });
    if (!ok) return failed("profiles");
    if (json_) {
        Json::Value out(Json::arrayValue);
        for (const ts_OnvifProfile& profile : profiles) {
            Json::Value item;
            item["token"] = profile.token;
            item["name"] = profile.name;
            // A negative encoding means none is known; the JSON gets an empty string and the table
            // gets "-".
            item["encoding"] = profile.encoding >= 0 ? encodingName(profile.encoding) : "";
            item["width"] = profile.width;
            item["height"] = profile.height;
            item["ptz"] = profile.ptz;
            out.append(item);
        }
        printJson(out);
        return kExitOk;
    }
    // Columns are padded but never cut, so a token or name longer than 20 characters shifts the
    // rest of its row.
    std::fprintf(Out(), "%-20s %-20s %-8s %-11s %s\n", "token", "name", "encoding", "resolution",
                 "ptz");
    // The resolution is width and height joined as text, e.g. 1920 and 1080 give 1920x1080; token
    // and name come from the camera and go through Printable.
    for (const ts_OnvifProfile& profile : profiles) {
        std::fprintf(Out(), "%-20s %-20s %-8s %-11s %s\n", Printable(profile.token).c_str(),
                     Printable(profile.name).c_str(),
                     profile.encoding >= 0 ? encodingName(profile.encoding).c_str() : "-",
                     (std::to_string(profile.width) + "x" + std::to_string(profile.height)).c_str(),
                     profile.ptz ? "yes" : "no");
    }
    return kExitOk;
}

int CameraCommand::runUri(bool snapshot) {
    XOnvifProtocol* const onvif = XOnvifProtocol::Get();
    std::string uri;
    bool ok = false;
    // The profile set in Run decides which profile's URI the library fetches.
    call([onvif, snapshot, &uri, &ok] {
        ok = snapshot ? onvif->GetSnapshotUri(&uri) : onvif->GetStreamUri(&uri);
    });
    const char* what = snapshot ? "snapshot-uri" : "stream-uri";
    if (!ok) return failed(what);
    if (json_) {
        Json::Value out;
        out["uri"] = uri;
        // The profile appears in the JSON only when --profile was given.
        if (!profile_.empty()) out["profile"] = profile_;
        printJson(out);
    } else {
        std::fprintf(Out(), "%s\n", Printable(uri).c_str());
    }
    return kExitOk;
}

// Registers the callback, runs the search through call, then reads the collected answers and
// prints each one as a parsed row, or as raw text when its shape is not recognised.
int CameraCommand::runDiscover() {
    // The search calls back on the thread that runs it.
    struct Found {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    static Found* const found = new Found();  // the search may outlive a timed-out Run
    XOnvifSearchTask* const search = XOnvifSearchTask::Get();
    // The callback is set before Init so that answers arriving during the search are stored; found
    // is passed as its user pointer.
    search->set_cb(
        [](const char* text, int length, void* user) {
            auto* into = static_cast<Found*>(user);
            // The length counts the terminating zero.
            const std::string line(text, strnlen(text, static_cast<size_t>(std::max(length, 0))));
            std::lock_guard<std::mutex> lock(into->mutex);
            into->lines.push_back(line);
        },
        found);
    call([search] { search->Init(); });
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(found->mutex);
        // The list is copied under the same lock the callback appends under.
        lines = found->lines;
    }
    if (lines.empty()) {
        std::fprintf(stderr,
                     "kestrine: no ONVIF camera answered on any adapter with a default gateway\n");
        // Scripts read an empty list.
        if (json_) printJson(Json::Value(Json::arrayValue));
        // Finding no camera gives a failure status, even though --json still prints an empty
        // array.
        return kExitFailed;
    }
    if (!json_) {
        for (const std::string& line : lines) {
            const DiscoveredCamera found_camera = ParseDiscovery(line);
            if (!found_camera.parsed) {
                std::fprintf(Out(), "%s\n", Printable(line).c_str());
                continue;
            }
            // Empty fields show as "-" so that each row keeps all five labelled fields.
            const auto shown = [](const std::string& text) {
                return text.empty() ? "-" : Printable(text);
            };
            std::fprintf(Out(), "%s  name %s  hardware %s  location %s  endpoint %s\n",
                         shown(found_camera.address).c_str(), shown(found_camera.name).c_str(),
                         shown(found_camera.hardware).c_str(),
                         shown(found_camera.location).c_str(),
                         shown(found_camera.endpoint).c_str());
            for (const std::string& url : found_camera.xaddrs) {
                std::fprintf(Out(), "  %s\n", Printable(url).c_str());
            }
        }
        return kExitOk;
    }
    Json::Value cameras(Json::arrayValue);
    for (const std::string& line : lines) {
        const DiscoveredCamera found_camera = ParseDiscovery(line);
        Json::Value out;
        // In JSON, an unparsed line keeps its raw text under "text"; parsed fields are written as
        // ParseDiscovery returned them, without Printable.
        if (!found_camera.parsed) {
            out["text"] = line;
            cameras.append(out);
            continue;
        }
        out["address"] = found_camera.address;
        out["xaddrs"] = Json::Value(Json::arrayValue);
        for (const std::string& url : found_camera.xaddrs) out["xaddrs"].append(url);
        out["endpoint"] = found_camera.endpoint;
        out["scopes"] = Json::Value(Json::arrayValue);
        for (const std::string& scope : found_camera.scopes) out["scopes"].append(scope);
        out["name"] = found_camera.name;
        out["hardware"] = found_camera.hardware;
        out["location"] = found_camera.location;
        cameras.append(out);
    }
    printJson(cameras);
    return kExitOk;
}

}  // namespace kestrine::tool
