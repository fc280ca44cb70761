/*
 * Runs a libevent TCP echo listener on a thread of its own. Start parses an IPv4 address, makes an
 * event base and a bound listener, reads back the port actually bound (so port 0 gets a free one)
 * and starts the loop thread. Each accepted connection gets a bufferevent that adds its pending
 * byte count to echoed_ and writes the bytes back. Stop ends and joins the loop before it frees
 * the listener and base, and it does nothing once base_ is null.
 */
#include "EchoServer.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <netinet/in.h>

#include "LoopStop.h"

namespace kestrine::devsim {

namespace {

void onRead(bufferevent* bev, void* arg) {
    auto* counter = static_cast<std::atomic<uint64_t>*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    *counter += evbuffer_get_length(input);
    // Counts first, because writing the input buffer moves its bytes to the output and leaves the
    // input empty.
    bufferevent_write_buffer(bev, input);
}

void onEvent(bufferevent* bev, short what, void* /*arg*/) {
    // With BEV_OPT_CLOSE_ON_FREE, freeing the bufferevent also closes the connection's socket.
    if ((what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) != 0) bufferevent_free(bev);
}

}  // namespace

EchoServer::~EchoServer() { Stop(); }

bool EchoServer::Start(const std::string& address, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) return false;
    // Stop comes from another thread: the base needs its locks.
    static const int threads_ready = evthread_use_pthreads();
    (void)threads_ready;
    // Made only after pthread locking is switched on, so that this base gets its locks.
    base_ = event_base_new();
    if (base_ == nullptr) return false;
    // Listens with a backlog of 16, and LEV_OPT_REUSEABLE lets the address be bound again right
    // after a stop.
    listener_ = evconnlistener_new_bind(base_, &EchoServer::onAccept, this,
                                        LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, 16,
                                        reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    if (listener_ == nullptr) {
        event_base_free(base_);
        base_ = nullptr;
        return false;
    }
    socklen_t length = sizeof(sin);
    // Reads back the bound address, since the caller may have asked for port 0.
    getsockname(evconnlistener_get_fd(listener_), reinterpret_cast<sockaddr*>(&sin), &length);
    port_ = ntohs(sin.sin_port);
    // EVLOOP_NO_EXIT_ON_EMPTY keeps the loop running until StopLoop ends it.
    loop_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
    return true;
}

void EchoServer::Stop() {
    if (base_ == nullptr) return;
    // The loop thread uses the listener and base, so it must end and be joined before either is
    // freed.
    StopLoop(base_);
    if (loop_.joinable()) loop_.join();
    evconnlistener_free(listener_);
    event_base_free(base_);
    listener_ = nullptr;
    base_ = nullptr;
}

void EchoServer::onAccept(evconnlistener* listener, int fd, sockaddr* /*address*/, int /*length*/,
                          void* arg) {
    auto* self = static_cast<EchoServer*>(arg);
    bufferevent* bev =
        bufferevent_socket_new(evconnlistener_get_base(listener), fd, BEV_OPT_CLOSE_ON_FREE);
    if (bev == nullptr) return;
    // Every connection shares the one echoed_ counter.
    bufferevent_setcb(bev, onRead, nullptr, onEvent, &self->echoed_);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
}

}  // namespace kestrine::devsim
