/*
 * Answers WS-Discovery probes for a simulated camera over UDP. Start opens the socket, optionally
 * joins the group, and runs serve on its own thread; serve waits on the socket and a stop pipe and
 * hands each datagram to take. take reads it, decide parses it with ReadProbe, filters it with
 * matches, applies the fault switch and builds ProbeMatches with probeMatches, and the answers
 * leave from the camera's address. record then updates the counters under mutex_ and wakes
 * WaitForProbes. Answer runs the same decide and record path without any socket, and Stop ends the
 * thread before it closes the descriptors.
 */
#include "OnvifDiscoveryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>

#include "DiscoverySimulator.h"
#include "SendFrom.h"
#include "XmlNodes.h"

namespace kestrine::devsim {

namespace {

constexpr const char* kGroup = "239.255.255.250";
constexpr const char* kNetworkWsdl = "http://www.onvif.org/ver10/network/wsdl";
constexpr const char* kDeviceWsdl = "http://www.onvif.org/ver10/device/wsdl";
constexpr size_t kMaxDatagram = 65536;  // larger ones arrive cut short and are ignored
constexpr size_t kMaxRecorded = 1000;   // probes kept for inspection; later ones only counted
constexpr size_t kMaxSkipped = 1024;    // message ids remembered for SkipFirst

using Node = xmlNodePtr;
using namespace xml;

// Splits on any whitespace, so runs of blanks collapse; an empty or missing list gives an empty
// vector, which later asks for nothing and so matches everything.
std::vector<std::string> words(const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Builds a random version-4 UUID in urn form: the high nibble of byte 6 becomes 4 and the top bits
// of byte 8 become 10. The result is 9 + 36 characters, which fits in 48.
std::string newUuid() {
    unsigned char b[16] = {};
    RAND_bytes(b, sizeof(b));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[48];
    std::snprintf(out, sizeof(out),
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return out;
}

// A probe scope matches one of ours when it is equal to it or, by URI segments, a prefix of it.
bool scopeMatches(std::string wanted, const std::string& ours, const std::string& match_by) {
    // strcmp0 compares the strings exactly, with no trimming of slashes.
    if (match_by == "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0") {
        return wanted == ours;
    }
    while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
    return ours == wanted ||
           (ours.size() > wanted.size() && ours.compare(0, wanted.size(), wanted) == 0 &&
            ours[wanted.size()] == '/');
}

// Stores the text only when the caller gave a place for it, and returns false so callers can write
// return fail(...).
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

}  // namespace

// The match is exact and case-sensitive; for an unknown name it returns false and leaves *fault
// unchanged.
bool OnvifDiscoveryResponder::ParseFault(const std::string& name, Fault* fault) {
    static const std::pair<const char*, Fault> kNames[] = {
        {"none", Fault::None},
        {"silent", Fault::Silent},
        {"skip-first", Fault::SkipFirst},
        {"duplicate", Fault::Duplicate},
        {"malformed", Fault::Malformed},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            *fault = value;
            return true;
        }
    }
    return false;
}

bool OnvifDiscoveryResponder::ReadProbe(std::string_view datagram, ProbeRequest* probe) {
    if (datagram.empty() || datagram.size() > kMaxDatagram) return false;
    // No network, no entity substitution; a document type declaration is refused outright.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(datagram.data(), static_cast<int>(datagram.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeDoc);
    // A non-null internal subset means the datagram carried a DOCTYPE, and such a datagram is
    // refused.
    if (!doc || doc->intSubset != nullptr) return false;
    const Node root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || localName(root) != "Envelope") return false;
    const Node header = child(root, "Header");
    const Node body_probe = child(child(root, "Body"), "Probe");
    if (body_probe == nullptr) return false;
    // Action is optional; when it is present it must end in "/Probe", so Resolve, Hello or
    // ProbeMatches messages are not taken as probes.
    const Node action = child(header, "Action");
    if (action != nullptr) {
        const std::string name = text(action);
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "/Probe") != 0) return false;
    }
    probe->message_id = text(child(header, "MessageID"));
    // An empty message id rejects the datagram; decide also relies on it as the marker for "not a
    // probe".
    if (probe->message_id.empty()) return false;

    const Node types = child(body_probe, "Types");
    probe->types_text = text(types);
    probe->types.clear();
    // Each prefix is resolved against the namespace declarations in scope at Types; a QName
    // without a prefix looks up the default namespace. For example, "dn:NetworkVideoTransmitter"
    // with dn bound to the network WSDL gives (network WSDL, NetworkVideoTransmitter), and an
    // unbound prefix gives an empty namespace.
    for (const std::string& qname : words(probe->types_text)) {
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        const xmlNs* ns = xmlSearchNs(
            doc.get(), types,
            prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
        probe->types.emplace_back(ns != nullptr ? reinterpret_cast<const char*>(ns->href) : "",
                                  local);
    }
    const Node scopes = child(body_probe, "Scopes");
    probe->scopes = words(text(scopes));
    probe->match_by = scopes != nullptr ? attribute(scopes, "MatchBy") : "";
    return true;
}

// The endpoint is fixed once, so every answer from this responder carries the same address. The
// instance id is the start time in seconds, and together with the message number it forms the
// AppSequence.
OnvifDiscoveryResponder::OnvifDiscoveryResponder(const Options& options) : options_(options) {
    if (options_.endpoint.empty()) options_.endpoint = newUuid();
    instance_id_ = static_cast<uint64_t>(std::time(nullptr));
}

OnvifDiscoveryResponder::~OnvifDiscoveryResponder() { Stop(); }

// Every requested type must be one of the two we claim, and every requested scope must match at
// least one of ours; an empty Types and empty Scopes accept every probe.
bool OnvifDiscoveryResponder::matches(const ProbeRequest& probe) const {
    // What this camera is: a network video transmitter with a device service.
    static const std::pair<std::string, std::string> kOurs[] = {
        {kNetworkWsdl, "NetworkVideoTransmitter"}, {kDeviceWsdl, "Device"}};
    for (const auto& [ns, local] : probe.types) {
        bool known = false;
        for (const auto& ours : kOurs) {
            // An undeclared prefix is taken at its word.
            known = known || (local == ours.second && (ns.empty() || ns == ours.first));
        }
        if (!known) return false;
    }
    const std::vector<std::string> ours = words(options_.scopes);
    // A missing MatchBy counts as rfc3986.
    const bool rfc3986 =
        probe.match_by.empty() ||
        probe.match_by == "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
    // An unknown matching rule refuses the probe only when scopes are given; without scopes any
    // MatchBy passes.
    if (!probe.scopes.empty() && !rfc3986 &&
        probe.match_by != "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0") {
        return false;
    }
    for (const std::string& wanted : probe.scopes) {
        bool found = false;
        for (const std::string& scope : ours) {
            found = found || scopeMatches(wanted, scope, probe.match_by);
        }
        if (!found) return false;
    }
    return true;
}

std::string OnvifDiscoveryResponder::probeMatches(const std::string& relates_to) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The counter is incremented under the lock, so the serving thread and direct Answer
        // callers get distinct, rising numbers, starting at 1.
        number = ++message_number_;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"" +
           std::string(kNetworkWsdl) + "\" xmlns:tds=\"" + kDeviceWsdl +
           "\"><SOAP-ENV:Header><wsa:MessageID>" + newUuid() + "</wsa:MessageID><wsa:RelatesTo>" +
           escape(relates_to) +
           "</wsa:RelatesTo><wsa:To SOAP-ENV:mustUnderstand=\"true\">"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
           "<wsdd:AppSequence InstanceId=\"" +
           std::to_string(instance_id_) + "\" MessageNumber=\"" + std::to_string(number) +
           "\"/></SOAP-ENV:Header><SOAP-ENV:Body><wsdd:ProbeMatches><wsdd:ProbeMatch>"
           "<wsa:EndpointReference><wsa:Address>" +
           escape(options_.endpoint) +
           "</wsa:Address></wsa:EndpointReference>"
           "<wsdd:Types>dn:NetworkVideoTransmitter tds:Device</wsdd:Types><wsdd:Scopes>" +
           escape(options_.scopes) + "</wsdd:Scopes><wsdd:XAddrs>" + escape(options_.xaddrs) +
           "</wsdd:XAddrs><wsdd:MetadataVersion>" + std::to_string(options_.metadata_version) +
           "</wsdd:MetadataVersion></wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body>"
           "</SOAP-ENV:Envelope>\r\n";
}

// The message id is copied only after a successful parse, so a datagram that does not parse is
// recorded as ignored. A parsed probe that does not match keeps its id and is recorded as a probe
// that was not answered.
std::vector<std::string> OnvifDiscoveryResponder::decide(std::string_view datagram, Probe* probe) {
    ProbeRequest request;
    if (!ReadProbe(datagram, &request)) return {};
    probe->message_id = request.message_id;
    probe->types = request.types_text;
    if (!matches(request)) return {};
    switch (options_.fault) {
        // A silent camera still records the probe, and it counts toward WaitForProbes.
        case Fault::Silent:
            return {};
        case Fault::SkipFirst: {
            std::lock_guard<std::mutex> lock(mutex_);
            // When the set reaches 1024 ids it is emptied completely, so an id seen before the
            // clear is skipped once more. insert succeeds only the first time an id is seen, and
            // that probe gets nothing; a repeat with the same id is answered.
            if (skipped_.size() >= kMaxSkipped) skipped_.clear();
            if (skipped_.insert(request.message_id).second) return {};
            break;
        }
        default:
            break;
    }
    std::string answer = probeMatches(request.message_id);
    if (options_.fault == Fault::Malformed) {
        // Cut inside the ProbeMatch, after the endpoint: not well-formed any more.
        answer.resize(answer.find("<wsdd:Types>"));
    }
    // Both copies carry the same MessageID and MessageNumber, because the answer is built only
    // once.
    if (options_.fault == Fault::Duplicate) return {answer, answer};
    return {answer};
}

// Only the first 1000 probes are stored, while probe_count_ counts them all, so waiters still see
// later probes. answers_ adds what was actually sent.
void OnvifDiscoveryResponder::record(const Probe& probe, size_t answers_sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (probe.message_id.empty()) {
        ++ignored_;
    } else {
        ++probe_count_;
        if (probes_.size() < kMaxRecorded) {
            probes_.push_back(probe);
            probes_.back().answered = answers_sent > 0;
        }
    }
    answers_ += answers_sent;
    changed_.notify_all();
}

// Since nothing is sent here, every returned answer is counted in answers_ as sent.
std::vector<std::string> OnvifDiscoveryResponder::Answer(std::string_view datagram,
                                                         const std::string& from, uint16_t port) {
    Probe probe;
    probe.from = from;
    probe.port = port;
    std::vector<std::string> answers = decide(datagram, &probe);
    record(probe, answers.size());
    return answers;
}

bool OnvifDiscoveryResponder::Start(std::string* error) {
    // A running thread means Start already succeeded; a second Start is refused without touching
    // the socket.
    if (thread_.joinable()) return fail(error, "already started");
    if (options_.join_group && !InPrivateNetworkNamespace()) {
        return fail(error,
                    "onvif discovery: the group is joined only inside a private network "
                    "namespace (see scripts/lab)");
    }
    in_addr address{};
    if (inet_pton(AF_INET, options_.address.c_str(), &address) != 1) {
        return fail(error, "not an IPv4 address: " + options_.address);
    }
    // The socket is non-blocking, and recvfrom also uses MSG_DONTWAIT, so take never stalls when
    // poll reports a datagram that is already gone.
    sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock_ < 0) return fail(error, std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    const int off = 0;
    // Several cameras of one namespace share the discovery port; each gets every probe.
    if (options_.port != 0) setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Only the group joined here, on this interface, reaches the socket.
    setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options_.port);
    // Group datagrams reach a socket bound to the any-address only.
    local.sin_addr.s_addr = options_.join_group ? htonl(INADDR_ANY) : address.s_addr;
    if (bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        const std::string reason = std::strerror(errno);
        // Stop here only closes the socket, because no thread has been started yet.
        Stop();
        return fail(error, "bind " + options_.address + ":" + std::to_string(options_.port) + ": " +
                               reason);
    }
    if (options_.join_group) {
        ip_mreqn membership{};
        inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
        membership.imr_address = address;  // the interface holding the camera's address
        if (setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) !=
            0) {
            const std::string reason = std::strerror(errno);
            Stop();
            return fail(error,
                        std::string("join ") + kGroup + " on " + options_.address + ": " + reason);
        }
    }
    // getsockname gives the kernel's choice when the port option is 0; port() returns it.
    socklen_t length = sizeof(local);
    getsockname(sock_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        Stop();
        return fail(error, "pipe: " + reason);
    }
    // The thread starts only after the socket and both pipe ends exist, since serve polls all of
    // them.
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The single byte wakes the poll in serve. Closing and setting each descriptor to -1 makes a
// second call, or a call before Start, close nothing.
void OnvifDiscoveryResponder::Stop() {
    if (thread_.joinable()) {
        const char byte = 's';
        if (write(stop_[1], &byte, 1) != 1) {
            // The pipe is empty and open: a write cannot fail here.
        }
        thread_.join();
    }
    for (int* fd : {&sock_, &stop_[0], &stop_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void OnvifDiscoveryResponder::serve() {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Ends when Stop writes to the pipe.
    for (;;) {
        // There is no timeout. An interrupted poll is retried, and any other poll error ends the
        // thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The pipe is checked before the socket, so a stop request wins even when a datagram is
        // waiting.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) take();
    }
}

void OnvifDiscoveryResponder::take() {
    std::vector<char> buffer(kMaxDatagram);
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    // With MSG_TRUNC the call returns the datagram's real length, so a 70000-byte datagram returns
    // 70000, which is more than 65536; it gets no answers and is recorded as ignored.
    const ssize_t count = recvfrom(sock_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    if (count < 0) return;
    char from[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, from, sizeof(from));
    Probe probe;
    probe.from = from;
    probe.port = ntohs(sender.sin_port);
    // A datagram cut short by the buffer is no probe.
    const std::vector<std::string> answers =
        static_cast<size_t>(count) > buffer.size()
            ? std::vector<std::string>()
            : decide(std::string_view(buffer.data(), static_cast<size_t>(count)), &probe);

    // From the camera's own address, whichever address the probe was sent to.
    in_addr source{};
    // The address was already checked by inet_pton in Start, so it parses here.
    inet_pton(AF_INET, options_.address.c_str(), &source);
    size_t sent = 0;
    for (const std::string& answer : answers) {
        // Only answers sent in full are counted, so a short send is left out of answers_ and of
        // answered.
        if (SendFrom(sock_, answer.data(), answer.size(), sender, 0, source) ==
            static_cast<ssize_t>(answer.size())) {
            ++sent;
        }
    }
    record(probe, sent);
}

// Returns a copy taken under the lock, so the caller can read it while the thread keeps recording.
std::vector<OnvifDiscoveryResponder::Probe> OnvifDiscoveryResponder::probes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_;
}

size_t OnvifDiscoveryResponder::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

size_t OnvifDiscoveryResponder::ignored() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ignored_;
}

// Waits on probe_count_ rather than probes_.size(), so counts beyond the 1000 stored probes still
// complete; it returns false when the timeout passes first.
bool OnvifDiscoveryResponder::WaitForProbes(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return probe_count_ >= count; });
}

}  // namespace kestrine::devsim
