#include "WsDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "Palisade.h"
#include "SoapEnvelope.h"

namespace palisade {

namespace {

constexpr const char* kGroup = "239.255.255.250";
constexpr uint16_t kPort = 3702;
// Devices skip answers under load: the probe goes out this many times, this far apart, and
// answers are collected until the window closes. Devices wait up to half a second before they
// answer, so the window stays open well beyond the last probe.
constexpr int kProbes = 3;
constexpr auto kProbeEvery = std::chrono::milliseconds(250);
constexpr auto kWindow = std::chrono::milliseconds(1500);
// A flood of datagrams ends the collection early rather than holding it.
constexpr int kMaxRounds = 10000;

std::string newMessageId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[64];
    std::snprintf(text, sizeof(text),
                  "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return text;
}

// Message ids compared with or without their "urn:" prefix, which devices add or drop.
std::string_view withoutUrn(std::string_view id) {
    return id.substr(0, 4) == "urn:" ? id.substr(4) : id;
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string ProbeMessage(std::string_view message_id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<s:Header><a:Action s:mustUnderstand=\"1\">"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
           "<a:MessageID>" +
           XmlEscape(message_id) +
           "</a:MessageID><a:ReplyTo><a:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
           "</a:ReplyTo><a:To s:mustUnderstand=\"1\">"
           "urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header>"
           "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
           "</s:Envelope>";
}

std::string MatchSummary(std::string_view from, const ProbeMatch& match, size_t limit) {
    std::string line = std::string(from) + " xaddrs=" + match.xaddrs +
                       " endpoint=" + match.endpoint + " scopes=" + match.scopes;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    }
    if (limit == 0) return {};
    if (line.size() > limit - 1) line.resize(limit - 1);
    return line;
}

int Detect(const char* local_ip, char* buffer, int* count) {
    *count = 0;
    in_addr local{};
    if (inet_pton(AF_INET, local_ip, &local) != 1) return -1;
    Socket sock;
    sock.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock.fd < 0) return -1;
    // Bound to the adapter's address: the probe carries it as its source, and the devices'
    // unicast answers come back to this socket.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    if (bind(sock.fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0) return -1;
    // The probe leaves through the given adapter only, and does not cross a router.
    if (setsockopt(sock.fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) != 0) return -1;
    const unsigned char ttl = 1;
    setsockopt(sock.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    // A device service on this very host hears the probe too.
    const unsigned char loop = 1;
    setsockopt(sock.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    // Many devices answer within the same few milliseconds.
    const int receive_buffer = 256 * 1024;
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &group.sin_addr);
    const std::string message_id = newMessageId();
    if (message_id.empty()) return -1;
    // Every repetition carries the same message id: it is the same probe sent again, and a
    // device answers it once.
    const std::string probe = ProbeMessage(message_id);

    // A device answering several repetitions, or twice to one, is listed once. The sender goes
    // into the key as well: some cameras ship with one endpoint address for every unit.
    std::set<std::string> seen;
    std::vector<char> datagram(65536);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kWindow;
    int sent = 0;
    bool any_sent = false;
    for (int rounds = 0; rounds < kMaxRounds; ++rounds) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (sent < kProbes && now >= start + sent * kProbeEvery) {
            if (sendto(sock.fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group),
                       sizeof(group)) >= 0) {
                any_sent = true;
            }
            ++sent;
            continue;
        }
        auto next = deadline;
        if (sent < kProbes) next = std::min(next, start + sent * kProbeEvery);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        pollfd poll_fd{sock.fd, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(wait)) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof(from);
        const ssize_t received = recvfrom(sock.fd, datagram.data(), datagram.size(), MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &from_size);
        // Oversize datagrams arrive cut short and are no answer.
        if (received <= 0 || static_cast<size_t>(received) > datagram.size()) continue;
        const std::string_view answer(datagram.data(), static_cast<size_t>(received));
        const std::string relates_to = ReadRelatesTo(answer);
        if (!relates_to.empty() && withoutUrn(relates_to) != withoutUrn(message_id)) continue;
        std::vector<ProbeMatch> matches;
        if (!ReadProbeMatches(answer, &matches)) continue;
        char from_text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof(from_text));
        for (const ProbeMatch& match : matches) {
            const std::string key =
                (!match.endpoint.empty() ? match.endpoint : match.xaddrs) + " " + from_text;
            if (*count >= PALISADE_DETECT_SLOTS || !seen.insert(key).second) continue;
            const std::string line = MatchSummary(from_text, match, PALISADE_DETECT_SLOT_SIZE);
            std::memcpy(buffer + *count * PALISADE_DETECT_SLOT_SIZE, line.c_str(), line.size() + 1);
            ++*count;
        }
    }
    return any_sent ? 0 : -1;
}

}  // namespace palisade
