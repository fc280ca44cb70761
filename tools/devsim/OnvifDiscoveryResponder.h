#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrine::devsim {

// The WS-Discovery side of a simulated ONVIF camera. It listens on the discovery port, joined
// to 239.255.255.250 on the interface that holds the camera's address, and answers every Probe
// that asks for a network video transmitter (or for any device) with a ProbeMatches sent by
// unicast from the camera's address to the prober. Group joins happen only inside a private
// network namespace. It records every probe it received.
class OnvifDiscoveryResponder {
public:
    enum class Fault {
        None,
        Silent,     // never answers
        SkipFirst,  // ignores the first probe of each message id, as a device under load does
        Duplicate,  // answers every probe twice
        Malformed,  // answers with XML cut short
    };

    struct Options {
        std::string address = "127.0.0.1";  // the camera's address; answers come from it
        uint16_t port = 3702;               // 0: the kernel's choice
        bool join_group = true;             // false: unicast probes only (tests on 127.0.0.1)
        std::string xaddrs;                 // the device service URL(s), blank-separated
        std::string endpoint;               // "urn:uuid:..."; a fresh one when empty
        std::string scopes =
            "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/type/ptz "
            "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/hardware/DEVSIM-PTZ "
            "onvif://www.onvif.org/name/Kestrine onvif://www.onvif.org/location/lab";
        uint32_t metadata_version = 1;
        Fault fault = Fault::None;
    };

    // A probe as received.
    struct Probe {
        std::string from;
        uint16_t port = 0;
        std::string message_id;
        std::string types;  // as written, prefixes included
        bool answered = false;
    };

    // What a Probe asks for. Types are (namespace, local name); the namespace is empty when the
    // prefix is not declared.
    struct ProbeRequest {
        std::string message_id;
        std::string types_text;
        std::vector<std::pair<std::string, std::string>> types;
        std::string match_by;
        std::vector<std::string> scopes;
    };

    // "none", "silent", "skip-first", "duplicate", "malformed".
    static bool ParseFault(const std::string& name, Fault* fault);
    // Reads a datagram as a Probe; false for anything else (not XML, a document type
    // declaration, another action, no message id).
    static bool ReadProbe(std::string_view datagram, ProbeRequest* probe);

    explicit OnvifDiscoveryResponder(const Options& options);
    ~OnvifDiscoveryResponder();
    OnvifDiscoveryResponder(const OnvifDiscoveryResponder&) = delete;
    OnvifDiscoveryResponder& operator=(const OnvifDiscoveryResponder&) = delete;

    // Opens the socket, joins the group when asked and starts answering.
    bool Start(std::string* error);
    void Stop();
    uint16_t port() const { return port_; }
    const Options& options() const { return options_; }

    // The answers to one datagram from `from`:`port` (none, one or two), with the fault
    // switches applied; records the probe. The serving thread calls it for every datagram.
    std::vector<std::string> Answer(std::string_view datagram, const std::string& from,
                                    uint16_t port);

    std::vector<Probe> probes() const;
    size_t answers() const;  // answer datagrams sent
    size_t ignored() const;  // datagrams that were no probe for this camera
    // Waits until `count` probes were received and dealt with.
    bool WaitForProbes(size_t count, std::chrono::milliseconds timeout) const;

private:
    // The answers to a datagram, and the record of it when it is a probe (empty message id
    // otherwise).
    std::vector<std::string> decide(std::string_view datagram, Probe* probe);
    void record(const Probe& probe, size_t answers_sent);
    bool matches(const ProbeRequest& probe) const;
    std::string probeMatches(const std::string& relates_to);
    void serve();
    void take();

    Options options_;
    uint64_t instance_id_ = 0;
    int sock_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Probe> probes_;
    size_t probe_count_ = 0;
    size_t answers_ = 0;
    size_t ignored_ = 0;
    uint64_t message_number_ = 0;
    std::set<std::string> skipped_;  // message ids whose first probe was ignored
};

}  // namespace kestrine::devsim
