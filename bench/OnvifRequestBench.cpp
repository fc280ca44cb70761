// Requests and time per GetImagingSettings once the camera object knows the camera, through the
// library (XOnvifProtocol and Palisade), against the npm onvif client doing the same call on the
// same simulated camera in the same run. The camera runs in this process on 127.0.0.1.
//
// kestrine-bench-onvif-requests [COUNT]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kestrine/devices/XOnvifProtocol.h"
#include "OnvifCamera.h"

namespace {

using kestrine::devsim::OnvifCamera;

// The npm client's milliseconds for `count` calls, or a negative value when it could not run.
double npmMilliseconds(const std::string& url, int count, bool digest) {
    const std::string command = "NODE_PATH='" KESTRINE_NPM_DIR "/node_modules' timeout 120 node '" +
                                std::string(KESTRINE_BENCH_DIR) + "/onvif-npm-bench.js' '" + url +
                                "' admin secret " + std::to_string(count) +
                                (digest ? " digest" : "");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    const int status = pclose(pipe);
    return read && status == 0 ? std::atof(line) : -1;
}

}  // namespace

// One camera, logging in as `digest` says; 0 when both clients could be measured.
int measure(int count, bool digest) {
    OnvifCamera camera;
    OnvifCamera::Options options;
    options.http_digest = digest;
    options.ws_security = !digest;
    if (!camera.Start(options)) {
        std::fprintf(stderr, "onvif requests: the simulated camera did not start\n");
        return 1;
    }
    XOnvifProtocol* const onvif = XOnvifProtocol::Get();
    ts_InitInfo info;
    std::strncpy(info.address, camera.device_url().c_str(), sizeof(info.address) - 1);
    std::strncpy(info.user, "admin", sizeof(info.user) - 1);
    std::strncpy(info.password, "secret", sizeof(info.password) - 1);
    onvif->Init(info);
    if (!onvif->GetImagingSettings()) {
        std::fprintf(stderr, "onvif requests: the first operation failed: %s\n",
                     onvif->last_error().c_str());
        return 1;
    }
    int before = camera.state().requests;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!onvif->GetImagingSettings()) {
            std::fprintf(stderr, "onvif requests: call %d failed: %s\n", i,
                         onvif->last_error().c_str());
            return 1;
        }
    }
    const double ours_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double ours_requests = static_cast<double>(camera.state().requests - before) / count;

    // The npm client's own connect and first call, then the same with `count` calls more: the
    // difference is what the calls cost.
    before = camera.state().requests;
    const double warm_ms = npmMilliseconds(camera.device_url(), 0, digest);
    const int warm_requests = camera.state().requests - before;
    before = camera.state().requests;
    const double npm_ms = npmMilliseconds(camera.device_url(), count, digest);
    const int npm_requests = camera.state().requests - before - warm_requests;
    std::printf("onvif GetImagingSettings after the first operation, %d calls, login by %s:\n",
                count, digest ? "HTTP digest" : "WS-UsernameToken");
    std::printf("  kestrine      %.2f requests and %.3f ms per call\n", ours_requests,
                ours_ms / count);
    if (warm_ms < 0 || npm_ms <= 0) {
        std::printf("  npm onvif     not run (node or tests/interop/onvif-npm/node_modules "
                    "missing: scripts/bootstrap installs them)\n");
        return 0;
    }
    std::printf("  npm onvif     %.2f requests and %.3f ms per call\n",
                static_cast<double>(npm_requests) / count, npm_ms / count);
    std::printf("  ratio         %.2f of the npm client's time (goal: at most 1.2), %.2f of its "
                "requests\n",
                ours_ms / npm_ms, ours_requests / (static_cast<double>(npm_requests) / count));
    return 0;
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    XOnvifProtocol::set_palisade_path(KESTRINE_PALISADE_PATH);
    const int ws = measure(count, false);
    const int digest = measure(count, true);
    return ws != 0 ? ws : digest;
}
