/*
 * Runs a simulated TCP device on a libevent loop in a thread of its own. Start binds the listener
 * and launches the loop, onAccept wraps each socket in a bufferevent under a growing id, onRead
 * appends arriving bytes to that connection's buffer and hands them to OnData, and onEvent closes
 * on end of stream or error. Send writes answers, splitting them under the Split fault with the
 * second half sent from a timer, and After schedules calls through the same Later records. open_
 * is touched only on the loop thread, while the accepted and closed counts go through Record so a
 * test thread can wait on them.
 */
#include "DeviceServer.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <netinet/in.h>

#include <functional>
#include <utility>
#include <vector>

#include "LoopStop.h"

namespace kestrine::devsim {

namespace {

// Long enough for the client to read the first piece on its own.
constexpr timeval kSplitDelay{0, 50 * 1000};

}  // namespace

// Per-connection record, deleted by Close or Stop. Its address is the bufferevent's callback
// argument, so it must outlive the bufferevent. input keeps the bytes the protocol has not yet
// consumed.
struct DeviceServer::Connection {
    DeviceServer* owner;
    uint64_t id;
    bufferevent* bev;
    std::string input;
};

// A second piece waiting for its time.
// Work due later on the loop: the second piece of a split answer, or a call of After.
struct Later {
    DeviceServer* owner;
    uint64_t id;
    std::string bytes;
    // The timer belongs to this record; onLater or Stop frees both together.
    event* timer;
    // When set, onLater runs this instead of sending bytes, and id and bytes go unused.
    std::function<void()> call;
};

// Exact, case-sensitive match by linear search; when no name matches, fault is left untouched.
bool ParseDeviceFault(const std::string& name, DeviceFault* fault) {
    static const std::pair<const char*, DeviceFault> kNames[] = {
        {"none", DeviceFault::None},
        {"refuse-auth", DeviceFault::RefuseAuth},
        {"wrong-status", DeviceFault::WrongStatus},
        {"silence", DeviceFault::Silence},
        {"close-early", DeviceFault::CloseEarly},
        {"garbage", DeviceFault::Garbage},
        {"split", DeviceFault::Split},
        {"flood", DeviceFault::Flood},
    };
    for (const auto& entry : kNames) {
        if (name == entry.first) {
            *fault = entry.second;
            return true;
        }
    }
    return false;
}

// The same eight names ParseDeviceFault accepts; a new fault has to be added to both.
const char* DeviceFaultNames() {
    return "none, refuse-auth, wrong-status, silence, close-early, garbage, split, flood";
}

DeviceServer::~DeviceServer() { Stop(); }

bool DeviceServer::Start(const std::string& address, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // Only a literal IPv4 address is taken, with no name lookup. This fails before any libevent
    // state exists, so nothing needs freeing.
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return false;
    // Stop comes from another thread: the base needs its locks.
    static const int threads_ready = evthread_use_pthreads();
    (void)threads_ready;
    base_ = event_base_new();
    if (base_ == nullptr) return false;
    // A deep backlog: a burst of clients (many upgrades at once) would otherwise wait out the
    // one-second SYN retransmission.
    listener_ = evconnlistener_new_bind(base_, &DeviceServer::onAccept, this,
                                        LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, 512,
                                        reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    if (listener_ == nullptr) {
        event_base_free(base_);
        base_ = nullptr;
        return false;
    }
    // Reads back the bound port so that port() reports the kernel's choice when 0 was asked for.
    socklen_t length = sizeof(sin);
    getsockname(evconnlistener_get_fd(listener_), reinterpret_cast<sockaddr*>(&sin), &length);
    port_ = ntohs(sin.sin_port);
    // EVLOOP_NO_EXIT_ON_EMPTY keeps the loop running even with nothing pending; it ends only when
    // Stop breaks it.
    loop_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
    return true;
}

// A second call returns at once, because base_ is reset to null at the end.
void DeviceServer::Stop() {
    if (base_ == nullptr) return;
    StopLoop(base_);
    // The join must come before any freeing: until the loop thread exits, its callbacks may still
    // touch open_ and the timers.
    if (loop_.joinable()) loop_.join();
    for (auto& entry : open_) {
        bufferevent_free(entry.second->bev);
        delete entry.second;
    }
    open_.clear();
    evconnlistener_free(listener_);
    // Pending second pieces own their timers; free them with the base.
    std::vector<Later*> pending;
    // Timers that have not fired are found by their callback, since only the event's argument
    // leads back to the Later that owns it.
    event_base_foreach_event(
        base_,
        [](const event_base*, const event* ev, void* arg) {
            if (event_get_callback(ev) == &DeviceServer::onLater) {
                static_cast<std::vector<Later*>*>(arg)->push_back(
                    static_cast<Later*>(event_get_callback_arg(ev)));
            }
            return 0;
        },
        &pending);
    for (Later* later : pending) {
        event_free(later->timer);
        delete later;
    }
    event_base_free(base_);
    listener_ = nullptr;
    base_ = nullptr;
}

// Counts every connection accepted since Start, closed ones included. It is read under the mutex
// because the loop thread raises it.
size_t DeviceServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// closed_ counts every close since Start, so count is cumulative, not the number open right now.
bool DeviceServer::WaitForClosed(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return closed_ >= count; }, timeout);
}

void DeviceServer::onAccept(evconnlistener* listener, int fd, sockaddr* /*address*/, int /*length*/,
                            void* arg) {
    auto* self = static_cast<DeviceServer*>(arg);
    bufferevent* bev =
        bufferevent_socket_new(evconnlistener_get_base(listener), fd, BEV_OPT_CLOSE_ON_FREE);
    if (bev == nullptr) return;
    // Ids start at 1 and only grow, so an id is never reused. A late After call can therefore tell
    // through IsOpen that its connection is gone.
    auto* connection = new Connection{self, self->next_id_++, bev, std::string()};
    self->open_[connection->id] = connection;
    bufferevent_setcb(bev, &DeviceServer::onRead, nullptr, &DeviceServer::onEvent, connection);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    // The count rises before OnOpen runs, so a waiter may see the connection before the protocol
    // has acted on it.
    self->Record([self] { ++self->accepted_; });
    self->OnOpen(connection->id);
}

void DeviceServer::onRead(bufferevent* bev, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    DeviceServer* self = connection->owner;
    const uint64_t id = connection->id;
    evbuffer* input = bufferevent_get_input(bev);
    const size_t length = evbuffer_get_length(input);
    // All pending bytes move into the connection's own buffer. OnData gets that buffer by
    // reference: it removes what it consumes and leaves a partial request for the next read.
    std::string bytes(length, '\0');
    evbuffer_remove(input, &bytes[0], length);
    connection->input += bytes;
    // Nothing after this call may touch connection, because OnData may Close it, which deletes the
    // record.
    self->OnData(id, connection->input);
}

void DeviceServer::onEvent(bufferevent* /*bev*/, short what, void* arg) {
    // Other events are ignored; only end of stream or an error closes the connection.
    if ((what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) == 0) return;
    auto* connection = static_cast<Connection*>(arg);
    connection->owner->Close(connection->id);
}

// An unknown id returns quietly, so a connection closed both by onEvent and by the protocol is
// counted once.
void DeviceServer::Close(uint64_t id) {
    const auto found = open_.find(id);
    if (found == open_.end()) return;
    bufferevent_free(found->second->bev);
    delete found->second;
    open_.erase(found);
    Record([this] { ++closed_; });
}

void DeviceServer::sendNow(uint64_t id, const std::string& bytes) {
    const auto found = open_.find(id);
    // An empty answer writes nothing, and bytes for a closed id are dropped.
    if (found == open_.end() || bytes.empty()) return;
    bufferevent_write(found->second->bev, bytes.data(), bytes.size());
}

void DeviceServer::Send(uint64_t id, const std::string& bytes) {
    // A one-byte answer cannot be split and goes out whole.
    if (fault_ != DeviceFault::Split || bytes.size() < 2) {
        sendNow(id, bytes);
        return;
    }
    // For a 5-byte answer, half is 2: bytes 0-1 go now and bytes 2-4 follow after kSplitDelay.
    const size_t half = bytes.size() / 2;
    sendNow(id, bytes.substr(0, half));
    // If the connection closes before the timer fires, sendNow finds no id and the second piece is
    // dropped.
    auto* later = new Later{this, id, bytes.substr(half), nullptr, nullptr};
    later->timer = evtimer_new(base_, &DeviceServer::onLater, later);
    evtimer_add(later->timer, &kSplitDelay);
}

// Fires once: it runs the stored call or sends the held piece, then frees its own timer and
// record, so the pointer is dead afterwards.
void DeviceServer::onLater(int /*fd*/, short /*what*/, void* arg) {
    auto* later = static_cast<Later*>(arg);
    if (later->call) {
        later->call();
    } else {
        later->owner->sendNow(later->id, later->bytes);
    }
    event_free(later->timer);
    delete later;
}

void DeviceServer::After(std::chrono::milliseconds delay, std::function<void()> call) {
    auto* later = new Later{this, 0, std::string(), nullptr, std::move(call)};
    later->timer = evtimer_new(base_, &DeviceServer::onLater, later);
    // For example, 1500 ms becomes 1500000 microseconds, which splits into 1 s and 500000 us.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    const timeval when{static_cast<time_t>(micros / 1000000),
                       static_cast<suseconds_t>(micros % 1000000)};
    evtimer_add(later->timer, &when);
}

bool DeviceServer::IsOpen(uint64_t id) const { return open_.count(id) != 0; }

}  // namespace kestrine::devsim
