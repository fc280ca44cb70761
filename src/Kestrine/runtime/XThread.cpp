#include "Kestrine/runtime/XThread.h"

#include <event2/event.h>
#include <event2/util.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <vector>

#include "Kestrine/platform/SocketStartup.h"
#include "Kestrine/runtime/XTask.h"

namespace {

// The byte that asks a worker to start one queued task.
constexpr char kTaskByte = 'e';
// The byte that asks a worker to run the calls handed to it.
constexpr char kCallByte = 'c';

// Wake-up bytes that may wait unread: the tasks a worker can have queued at once.
constexpr int kWakeupCapacity = 1 << 20;

thread_local XThread* current_worker = nullptr;

// Workers by event base, so that a task can find the loop that owns its base.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<XThread*>& registry() {
    static std::vector<XThread*> workers;
    return workers;
}

void notifyTrampoline(evutil_socket_t sock, short what, void* arg) {
    if (arg == nullptr) return;
    static_cast<XThread*>(arg)->Notify(sock, what);
}

}  // namespace

XThread::~XThread() {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& workers = registry();
    workers.erase(std::remove(workers.begin(), workers.end(), this), workers.end());
}

void XThread::Start() {
    if (!Setup()) {
        std::cerr << "setup thread failed.\n";
        return;
    }
    std::thread(&XThread::Main, this).detach();
}

bool XThread::Setup() {
    // A pipe carries the wake-up bytes: a local socket pair holds only a few hundred one-byte
    // sends before it refuses more, a pipe packs them, one byte per queued task.
    int pair[2];
    if (pipe2(pair, O_NONBLOCK | O_CLOEXEC) < 0) {
        std::cout << "evutil_socketpair failed!" << std::endl;
        return false;
    }
    fcntl(pair[1], F_SETPIPE_SZ, kWakeupCapacity);  // best effort: the default holds 64 KiB
    notify_recv_sock_ = pair[0];
    notify_send_sock_ = pair[1];

    event_config* config = event_config_new();
    event_config_set_flag(config, EVENT_BASE_FLAG_NOLOCK);
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    base_ = event_base_new_with_config(config);
    event_config_free(config);
    if (base_ == nullptr) {
        std::cerr << "event_base_new_with_config failed in thread!" << std::endl;
        return false;
    }

    event* wakeup = event_new(base_, pair[0], EV_READ | EV_PERSIST, notifyTrampoline, this);
    event_add(wakeup, nullptr);

    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
    return true;
}

void XThread::Main() {
    if (base_ == nullptr) {
        std::cerr << "XUpgradeThread::Main failed. base_ is null." << std::endl;
        std::cerr << "In windows WSAStartup(MAKEWORD(2, 2), &wsa) not call." << std::endl;
        return;
    }
    kestrine::platform::SocketStartup::BlockSigpipeOnThisThread();
    current_worker = this;
    running_.store(true, std::memory_order_release);
    event_base_dispatch(base_);
    running_.store(false, std::memory_order_release);
    event_base_free(base_);
}

void XThread::Notify(int sock, short /*what*/) {
    char byte = 0;
    if (read(sock, &byte, 1) <= 0) return;

    // Calls handed over by other threads run at every wake-up, whatever byte woke the worker:
    // their own byte may have been refused by a full pipe, never their place in the queue.
    std::list<PendingCall> calls;
    XTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        calls.swap(calls_);
        if (byte == kTaskByte && !tasks_.empty()) {
            task = tasks_.front();
            tasks_.pop_front();
        }
    }
    for (auto& call : calls) call.second();
    if (task != nullptr) task->Init();
}

void XThread::AddTask(XTask* task) {
    if (task == nullptr) return;
    task->set_base(base_);
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    tasks_.push_back(task);
}

bool XThread::Activate() {
    if (write(notify_send_sock_, &kTaskByte, 1) < 1) {
        std::cerr << "Activate thread failed!" << std::endl;
        return false;
    }
    return true;
}

bool XThread::RunInLoop(std::function<void()> fn) {
    if (!fn) return false;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        id = ++last_call_id_;
        calls_.emplace_back(id, std::move(fn));
    }
    if (write(notify_send_sock_, &kCallByte, 1) == 1) return true;
    // A full pipe means unread bytes are waiting, and the wake-up they cause runs the call.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // The worker cannot be woken. Take the call back unless a wake-up already took it to run.
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->first == id) {
            calls_.erase(it);
            return false;
        }
    }
    return true;
}

XThread* XThread::Current() { return current_worker; }

XThread* XThread::ForBase(const event_base* base) {
    if (base == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex());
    for (XThread* worker : registry()) {
        if (worker->base_ == base) return worker;
    }
    return nullptr;
}
