/*
 * Serves one family's simulated devices over a single UDP socket, driven by a libevent loop on a
 * thread of its own. Start checks and keeps this family's devices, binds the socket, joins the
 * group on each interface and starts the loop. The loop reads each request with the address and
 * interface it arrived on, picks the devices it reaches, and answers each one at once or from a
 * timer after its delay. Counters and per-device request counts are shared with other threads
 * under mutex_ and signalled through changed_, which the Wait methods block on. Stop ends the
 * loop, joins its thread, then frees every event and the socket.
 */
#include "DiscoverySimulator.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "LoopStop.h"
#include "SendFrom.h"

namespace kestrine::devsim {

namespace {

// Once this many answers are waiting on timers, further delayed answers are dropped rather than
// queued.
constexpr size_t kMaxPending = 100000;  // answers waiting for their delay
constexpr int kReadsPerWakeUp = 64;     // lets timers run between bursts
constexpr size_t kReceiveSize = 2048;   // larger than any request: oversize is detected
constexpr int kErrorsReported = 10;     // then only counted
constexpr int kSendRetryWaitMs = 50;    // once, when the send buffer is full

// The index is the device's position among this simulator's devices, as in "zynq device 2".
std::string describe(const DiscoveryDevice& device, size_t index) {
    std::string text = std::string(FamilyName(device.family)) + " device " + std::to_string(index);
    if (!device.serial.empty()) text += " (" + device.serial + ")";
    return text;
}

bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

}  // namespace

// Compares this thread's network namespace with init's by device and inode; a difference means a
// private namespace. Failing to read its own namespace gives false, so group features stay
// refused.
bool InPrivateNetworkNamespace() {
    struct stat own {};
    if (stat("/proc/thread-self/ns/net", &own) != 0) return false;
    struct stat other {};
    if (stat("/proc/1/ns/net", &other) == 0) {
        return own.st_dev != other.st_dev || own.st_ino != other.st_ino;
    }
    // Where init's namespace cannot be read (a container), a namespace made by `ip netns add`
    // is the evidence.
    DIR* named = opendir("/run/netns");
    if (named == nullptr) return false;
    bool found = false;
    // Each entry under /run/netns names a namespace; a matching device and inode means this thread
    // runs inside it. Names starting with '.' are skipped, "." and ".." among them.
    while (const dirent* entry = readdir(named)) {
        const std::string path = std::string("/run/netns/") + entry->d_name;
        if (entry->d_name[0] != '.' && stat(path.c_str(), &other) == 0 &&
            other.st_dev == own.st_dev && other.st_ino == own.st_ino) {
            found = true;
            break;
        }
    }
    closedir(named);
    return found;
}

DiscoverySimulator::~DiscoverySimulator() { Stop(); }

bool DiscoverySimulator::Start(const std::vector<DiscoveryDevice>& devices, const Options& options,
                               std::string* error) {
    // base_ is set only once the loop is being set up and is cleared by release, so a running
    // simulator must be stopped first.
    if (base_ != nullptr) return fail(error, "already started");
    options_ = options;
    devices_.clear();
    addresses_.clear();
    // A group join on any interface, and any broadcast or multicast answer, needs the namespace
    // check below.
    bool needs_private_network = !options.interfaces.empty();
    for (const DiscoveryDevice& device : devices) {
        if (device.family != family_) continue;
        const size_t index = devices_.size();
        std::string problem;
        // The first invalid device stops Start before any socket exists; the device is named by
        // its index among this family's devices.
        if (!CheckDevice(device, &problem)) {
            return fail(error, describe(device, index) + ": " + problem);
        }
        if (device.answer == AnswerMode::Multicast && options.group.empty()) {
            return fail(error, describe(device, index) + ": multicast answers need a group");
        }
        if (device.answer != AnswerMode::Unicast) needs_private_network = true;
        in_addr address{};
        inet_pton(AF_INET, device.address.c_str(), &address);
        devices_.push_back(device);
        addresses_.push_back(address);
    }
    if (needs_private_network && !InPrivateNetworkNamespace()) {
        return fail(error, std::string(FamilyName(family_)) +
                               ": group joins, broadcast and multicast run only inside a private "
                               "network namespace (see scripts/lab)");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_ = DiscoveryStats{};
        // Counters restart on each Start, and seen_ gets one zero per kept device, matching
        // devices_ index for index.
        seen_.assign(devices_.size(), 0);
    }
    random_.seed(options.seed);
    errors_reported_ = 0;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.bind_address.c_str(), &local.sin_addr) != 1) {
        return fail(error, "not an IPv4 address: " + options.bind_address);
    }
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(error, std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    // Only for a fixed port: the kernel may hand a port of its choice to two sockets that both
    // allow reuse.
    if (options.port != 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // IP_PKTINFO makes recvmsg report the address and interface each request arrived on, which
    // receive uses to pick devices and the answer interface.
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    if (needs_private_network) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        const std::string reason = std::strerror(errno);
        // The reason is read from errno before release closes the socket, since close may change
        // errno; a failed Start leaves no socket open.
        release();
        return fail(error, "bind " + options.bind_address + ":" + std::to_string(options.port) +
                               ": " + reason);
    }
    for (const std::string& name : options.interfaces) {
        ip_mreqn membership{};
        // if_nametoindex gives 0 for an unknown name, which the check below rejects.
        membership.imr_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
        if (membership.imr_ifindex == 0 ||
            inet_pton(AF_INET, options.group.c_str(), &membership.imr_multiaddr) != 1 ||
            setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
            const std::string reason = std::strerror(errno);
            release();
            return fail(error, "join " + options.group + " on " + name + ": " + reason);
        }
    }
    socklen_t length = sizeof(local);
    // With port 0 the kernel chose the port; getsockname reads back the real one for port().
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);

    // Stop comes from another thread: the base needs its locks.
    static const int threads_ready = evthread_use_pthreads();
    (void)threads_ready;
    base_ = event_base_new();
    if (base_ != nullptr) {
        // EV_PERSIST keeps the read event armed after each callback.
        read_event_ = event_new(base_, fd_, EV_READ | EV_PERSIST, &onReadable, this);
    }
    if (read_event_ == nullptr || event_add(read_event_, nullptr) != 0) {
        release();
        return fail(error, "cannot set up the event loop");
    }
    // EVLOOP_NO_EXIT_ON_EMPTY keeps the loop running until it is told to stop, even with no active
    // events.
    loop_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
    return true;
}

void DiscoverySimulator::Stop() {
    // The join waits for the loop thread to return, so release frees the events and the socket
    // only after no callback can still run.
    if (base_ != nullptr) StopLoop(base_);
    if (loop_.joinable()) loop_.join();
    release();
}

void DiscoverySimulator::release() {
    // Answers still waiting on timers are dropped unsent, and each timer is freed before its base.
    for (auto& pending : pending_) event_free(pending->timer);
    pending_.clear();
    if (read_event_ != nullptr) event_free(read_event_);
    read_event_ = nullptr;
    if (base_ != nullptr) event_base_free(base_);
    base_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

DiscoveryStats DiscoverySimulator::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

uint64_t DiscoverySimulator::requests_seen(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < seen_.size() ? seen_[index] : 0;
}

bool DiscoverySimulator::WaitForRequests(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives false if the timeout passes first; a count already reached before the call gives true
    // at once.
    return changed_.wait_for(lock, timeout, [&] { return stats_.requests >= count; });
}

bool DiscoverySimulator::WaitForAnswers(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stats_.answers >= count; });
}

void DiscoverySimulator::onReadable(int /*fd*/, short /*what*/, void* arg) {
    static_cast<DiscoverySimulator*>(arg)->receive();
}

void DiscoverySimulator::onTimer(int /*fd*/, short /*what*/, void* arg) {
    auto* pending = static_cast<Pending*>(arg);
    // Runs on the loop thread, the only one touching pending_; after finish, pending points to
    // freed memory.
    pending->owner->answer(pending->device, pending->destination, pending->ifindex);
    pending->owner->finish(pending);
}

void DiscoverySimulator::finish(Pending* pending) {
    event_free(pending->timer);
    // self is the entry's own list position, so erasing takes constant time and destroys the
    // Pending.
    pending_.erase(pending->self);
}

void DiscoverySimulator::receive() {
    for (int round = 0; round < kReadsPerWakeUp; ++round) {
        // A fresh buffer per datagram, since request is shrunk to the datagram's length before the
        // check.
        std::vector<uint8_t> request(kReceiveSize);
        sockaddr_in source{};
        iovec io{request.data(), request.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof(source);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t count = recvmsg(fd_, &message, 0);
        if (count < 0) return;  // drained (or an error the next datagram may not have)

        in_addr destination{};
        int ifindex = 0;
        // Only IP_PKTINFO data is read; without it, destination and ifindex keep their zero
        // values.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof(info));
                destination = info.ipi_addr;
                ifindex = info.ipi_ifindex;
            }
        }
        request.resize(static_cast<size_t>(count));
        uint16_t answer_port = ntohs(source.sin_port);
        // A datagram larger than the buffer comes back with MSG_TRUNC and is ignored without being
        // checked. check_ may replace answer_port, which starts as the source port and is used
        // only by broadcast answers.
        const bool valid = (message.msg_flags & MSG_TRUNC) == 0 && check_(request, &answer_port);

        std::vector<size_t> reached;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!valid) {
                ++stats_.ignored;
                changed_.notify_all();
                continue;
            }
            ++stats_.requests;
            for (size_t i = 0; i < devices_.size(); ++i) {
                if (addresses_[i].s_addr == destination.s_addr) reached.push_back(i);
            }
            if (reached.empty()) {
                for (size_t i = 0; i < devices_.size(); ++i) reached.push_back(i);
            }
            // Counts are raised and waiters woken before any answer is sent, so WaitForRequests
            // can return while answers are still to come.
            for (size_t i : reached) ++seen_[i];
            changed_.notify_all();
        }

        for (size_t i : reached) {
            const DiscoveryDevice& device = devices_[i];
            sockaddr_in to{};
            to.sin_family = AF_INET;
            int out_interface = 0;
            switch (device.answer) {
                case AnswerMode::Unicast:
                    // Unicast copies the request's source address and port and leaves the
                    // interface to the kernel.
                    to = source;
                    break;
                case AnswerMode::Broadcast:
                    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
                    to.sin_port = htons(answer_port);
                    out_interface = ifindex;
                    break;
                case AnswerMode::Multicast:
                    inet_pton(AF_INET, options_.group.c_str(), &to.sin_addr);
                    // Multicast uses the request's source port, not answer_port.
                    to.sin_port = source.sin_port;
                    out_interface = ifindex;
                    break;
            }
            uint32_t delay = device.delay_ms;
            if (options_.jitter_ms > 0) {
                // Each answer draws 0 to jitter_ms inclusive on top of the device's own delay:
                // delay_ms 100 with jitter_ms 50 waits 100 to 150 ms.
                delay += std::uniform_int_distribution<uint32_t>(0, options_.jitter_ms)(random_);
            }
            // A zero delay answers inside this callback, before the next datagram is read.
            if (delay == 0) {
                answer(i, to, out_interface);
                continue;
            }
            if (pending_.size() >= kMaxPending) continue;
            auto pending = std::make_unique<Pending>();
            pending->owner = this;
            pending->device = i;
            pending->destination = to;
            pending->ifindex = out_interface;
            pending->timer = evtimer_new(base_, &onTimer, pending.get());
            // Without a timer, the answer is dropped and the Pending is freed with its unique_ptr.
            if (pending->timer == nullptr) continue;
            // 1250 ms becomes 1 s and 250000 µs.
            const timeval after{static_cast<time_t>(delay / 1000),
                                static_cast<suseconds_t>((delay % 1000) * 1000)};
            Pending* raw = pending.get();
            pending_.push_back(std::move(pending));
            // The position is taken after the push, so finish erases exactly this entry.
            raw->self = std::prev(pending_.end());
            evtimer_add(raw->timer, &after);
        }
    }
}

void DiscoverySimulator::answer(size_t index, const sockaddr_in& destination, int ifindex) {
    const DiscoveryDevice& device = devices_[index];
    uint64_t sent = 0;
    uint64_t failed = 0;
    // AnswerDatagrams applies the device's fault and split, so one answer may be several
    // datagrams, each sent and counted on its own.
    for (const std::vector<uint8_t>& datagram : AnswerDatagrams(device, build_(device))) {
        // The source address is the device's own, on the interface the request came in by.
        const auto send = [&] {
            return SendFrom(fd_, datagram.data(), datagram.size(), destination, ifindex,
                            addresses_[index]);
        };
        ssize_t result = send();
        // A full send buffer gets one retry after waiting up to kSendRetryWaitMs for the socket to
        // become writable; any other error, or a second failure, counts as a send error.
        if (result < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
            pollfd writable{fd_, POLLOUT, 0};
            poll(&writable, 1, kSendRetryWaitMs);
            result = send();
        }
        if (result >= 0) {
            ++sent;
            continue;
        }
        ++failed;
        // Only the first kErrorsReported failures since Start are printed; later ones only add to
        // send_errors.
        if (errors_reported_ < kErrorsReported) {
            ++errors_reported_;
            char to[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &destination.sin_addr, to, sizeof(to));
            std::fprintf(stderr, "kestrine-devsim: %s cannot answer from %s to %s:%u: %s\n",
                         describe(device, index).c_str(), device.address.c_str(), to,
                         ntohs(destination.sin_port), std::strerror(errno));
        }
    }
    // Counters are added once per answer, after all of its datagrams, and then waiters are woken.
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.answers += sent;
    stats_.send_errors += failed;
    changed_.notify_all();
}

}  // namespace kestrine::devsim
