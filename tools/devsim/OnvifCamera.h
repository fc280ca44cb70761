#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct event_base;
struct evhttp;
struct evhttp_request;

namespace kestrine::devsim {

// A simulated ONVIF camera: device, media, PTZ and imaging services over HTTP with
// WS-UsernameToken and/or HTTP digest authentication, a clock of its own and state that the
// operations change. As strict as real cameras: unknown tokens are refused, a WS-Security nonce
// or a digest nonce count is never taken twice, SetPreset takes only tokens of existing presets
// and chooses new presets' tokens itself, values outside its options are refused, and a
// camera without PTZ or imaging service says so.
class OnvifCamera {
public:
    // NoProfiles: the media service lists no profile. StaleNonce: every digest nonce expires
    // after three requests (answered 401 with stale=true).
    enum class Fault { None, RefuseAuth, SoapFault, Silence, Malformed, NoProfiles, StaleNonce };

    // How the camera names a new preset: after its name when that is free (else the next
    // number), by the next number of its own from 23, or by a UUID.
    enum class PresetTokens { FromName, Numbered, Uuid };

    struct Options {
        std::string bind_address = "127.0.0.1";
        uint16_t port = 0;
        std::string user = "admin";
        std::string password = "secret";
        bool http_digest = false;     // demand HTTP digest authentication
        bool ws_security = true;      // demand a WS-UsernameToken (false: HTTP digest only)
        bool ptz = true;              // false: a fixed camera without PTZ service
        bool imaging = true;          // false: no imaging service
        PresetTokens preset_tokens = PresetTokens::FromName;
        int64_t clock_offset = 0;     // the camera's clock minus the real one, seconds
        std::string advertised_host;  // host of the service URLs (default: bind:port)
    };

    struct State {
        float pan = 0, tilt = 0, zoom = 0;
        float pan_speed = 0, tilt_speed = 0, zoom_speed = 0;  // of the running move
        std::map<std::string, std::vector<float>> presets;    // token -> pan, tilt, zoom
        std::map<std::string, std::string> preset_names;      // token -> name
        float brightness = 50, color_saturation = 50, contrast = 50, sharpness = 50;
        std::string exposure_mode = "AUTO";
        float exposure_time = 10000, gain = 0, iris = 0;
        std::string focus_mode = "AUTO";
        float focus_speed = 0;  // of the running focus move
        std::string white_balance_mode = "AUTO";
        float cr_gain = 100, cb_gain = 100;
        std::string ir_cut_filter = "AUTO";
        std::string encoding = "H264";
        int width = 1920, height = 1080, quality = 5, frame_rate = 25, encoding_interval = 1,
            bitrate = 4096, gov_length = 50;
        std::vector<std::string> operations;  // every authenticated operation, in order
        int refused = 0;                      // requests refused for their credentials
        int requests = 0;                     // HTTP requests, challenges included
        int challenges = 0;                   // 401 answers with a digest challenge
        std::vector<std::string> ws_nonces;   // every WS-Security nonce taken
    };

    OnvifCamera();
    ~OnvifCamera();
    OnvifCamera(const OnvifCamera&) = delete;
    OnvifCamera& operator=(const OnvifCamera&) = delete;

    bool Start(const Options& options);
    void Stop();
    uint16_t port() const { return port_; }
    std::string device_url() const;

    void set_fault(Fault fault) { fault_ = fault; }
    State state();
    // The answer to a SOAP request; status 0 means no answer at all.
    int Answer(const std::string& request, const std::string& authorization, std::string* answer,
               std::string* challenge);

private:
    static void onRequest(evhttp_request* request, void* self);
    std::string dispatch(const std::string& operation, void* body_node, int* status);
    enum class Digest { Ok, Wrong, Stale };
    Digest checkDigest(const std::string& authorization);
    std::string challenge(bool stale);

    Options options_;
    std::atomic<Fault> fault_{Fault::None};
    std::mutex mutex_;
    State state_;
    // Digest nonces the camera handed out and still takes: each with the last nonce count it
    // took and how often it was used; a fresh one with every challenge, the oldest dropped.
    struct Nonce {
        std::string value;
        uint32_t last_count = 0;
        int uses = 0;
    };
    std::vector<Nonce> nonces_;
    std::string nonce_;  // the latest
    int next_preset_ = 23;
    event_base* base_ = nullptr;
    evhttp* http_ = nullptr;
    std::thread thread_;
    uint16_t port_ = 0;
};

}  // namespace kestrine::devsim
