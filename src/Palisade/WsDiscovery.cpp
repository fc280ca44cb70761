#include "WsDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
// answers are collected until the window closes.
constexpr int kProbes = 3;
constexpr auto kProbeEvery = std::chrono::milliseconds(500);
constexpr auto kWindow = std::chrono::milliseconds(2000);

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
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr = local;
    if (bind(sock.fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0) return -1;
    // The probe leaves through the given adapter only.
    if (setsockopt(sock.fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) != 0) return -1;
    const unsigned char ttl = 1;
    setsockopt(sock.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &group.sin_addr);
    const std::string message_id = newMessageId();
    if (message_id.empty()) return -1;
    const std::string probe = ProbeMessage(message_id);

    std::set<std::string> seen;
    std::vector<char> datagram(65536);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kWindow;
    int sent = 0;
    bool any_sent = false;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (sent < kProbes && now >= start + sent * kProbeEvery) {
            if (sendto(sock.fd, probe.data(), probe.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&group), sizeof(group)) >= 0) {
                any_sent = true;
            }
            ++sent;
        }
        auto next = deadline;
        if (sent < kProbes) next = std::min(next, start + sent * kProbeEvery);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        pollfd poll_fd{sock.fd, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(wait)) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof(from);
        const ssize_t received = recvfrom(sock.fd, datagram.data(), datagram.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &from_size);
        if (received <= 0) continue;
        const std::string_view answer(datagram.data(), static_cast<size_t>(received));
        const std::string relates_to = ReadRelatesTo(answer);
        if (!relates_to.empty() && relates_to != message_id) continue;
        std::vector<ProbeMatch> matches;
        if (!ReadProbeMatches(answer, &matches)) continue;
        char from_text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof(from_text));
        for (const ProbeMatch& match : matches) {
            const std::string key = !match.endpoint.empty() ? match.endpoint : match.xaddrs;
            if (!seen.insert(key).second || *count >= PALISADE_DETECT_SLOTS) continue;
            const std::string line = MatchSummary(from_text, match, PALISADE_DETECT_SLOT_SIZE);
            std::memcpy(buffer + *count * PALISADE_DETECT_SLOT_SIZE, line.c_str(), line.size() + 1);
            ++*count;
        }
    }
    return any_sent ? 0 : -1;
}

}  // namespace palisade
