#pragma once

#include <map>
#include <string>

namespace kestrine::tool {

// What `kestrine camera --uvc PATH ACTION` asks of a USB camera.
struct UvcCameraRequest {
    std::string path;
    bool json = false;
    // "home", "ptz absolute", "ptz relative", "ptz get", "ptz options", "ptz defaults",
    // "imaging get", "imaging set", "encoder get", "encoder set", "encoder options".
    std::string action;
    std::string axis;  // pan, tilt, zoom, exposure, iris, focus
    int value = 0;
    std::map<std::string, float> imaging;  // the picture settings given, by option name
    std::string encoding;                  // "jpeg", "yuy2" or empty to keep
    int width = 0;
    int height = 0;
    int frame_rate = 0;
};

// The camera axes the ptz actions take, in the interface's order.
extern const char* const kUvcAxes[6];

// Runs the action on the camera at the path through the library's XUVCProtocol; an exit status.
int RunUvcCamera(const UvcCameraRequest& request);

}  // namespace kestrine::tool
