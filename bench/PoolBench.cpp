// Hand-over latency and throughput of the worker pool, each printed with its ratio against bare
// libevent loops woken by one byte through a local socket pair in the same run, so that machine
// load and kernel cost cancel out of the ratio.

#include <event2/event.h>
#include <event2/util.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XTask.h"
#include "Kestrine/runtime/XThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 2;
constexpr size_t kLatencySamples = 20000;
constexpr size_t kThroughputTasks = 200000;
constexpr size_t kWarmupSamples = 1000;
constexpr size_t kWarmupTasks = 10000;
// Pool and peer take turns, so a burst of background load lands on both rather than on one.
constexpr int kRounds = 4;
// Hand-overs in flight at most: the peer's local socket pair holds only a few hundred one-byte
// sends, and both sides are driven alike.
constexpr uint64_t kWindow = 128;
// Every wait gives up after this; a hand-over that never arrives ends the run.
constexpr auto kWaitLimit = std::chrono::seconds(5);
constexpr int kSpins = 2000;

constexpr char kWakeByte = 'e';
constexpr char kQuitByte = 'q';

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// What the receiving side records per hand-over; pool tasks and peer callbacks do exactly this.
struct Probe {
    alignas(64) std::atomic<uint64_t> done{0};
    alignas(64) std::atomic<int64_t> arrived_ns{0};
    std::atomic<bool> stamp{false};
};

inline void arrive(Probe& probe) {
    if (probe.stamp.load(std::memory_order_relaxed)) {
        probe.arrived_ns.store(nowNs(), std::memory_order_relaxed);
    }
    probe.done.fetch_add(1, std::memory_order_release);
}

// Spins briefly, then yields, within a time limit. Pool and peer are waited for alike, so the
// waiting cost is in both sides of every ratio.
bool waitUntil(const std::atomic<uint64_t>& done, uint64_t target) {
    for (int i = 0; i < kSpins; ++i) {
        if (done.load(std::memory_order_acquire) >= target) return true;
        cpuRelax();
    }
    const auto deadline = Clock::now() + kWaitLimit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done.load(std::memory_order_acquire) >= target) return true;
            std::this_thread::yield();
        }
        if (Clock::now() > deadline) return done.load(std::memory_order_acquire) >= target;
    }
}

class ProbeTask : public XTask {
public:
    explicit ProbeTask(Probe* probe) : probe_(probe) {}
    bool Init() override {
        arrive(*probe_);
        return true;
    }

private:
    Probe* probe_;
};

// One bare loop shaped like a pool worker: a lock-free event base of its own and a persistent
// read event on a local socket pair, one byte read per wake-up.
class PeerLoop {
public:
    PeerLoop() = default;
    PeerLoop(const PeerLoop&) = delete;
    PeerLoop& operator=(const PeerLoop&) = delete;
    ~PeerLoop() {
        Stop();
        if (event_ != nullptr) event_free(event_);
        if (base_ != nullptr) event_base_free(base_);
        if (recv_sock_ >= 0) evutil_closesocket(recv_sock_);
        if (send_sock_ >= 0) evutil_closesocket(send_sock_);
    }

    bool Start(Probe* probe) {
        probe_ = probe;
        evutil_socket_t pair[2];
        if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return false;
        recv_sock_ = pair[0];
        send_sock_ = pair[1];
        evutil_make_socket_nonblocking(recv_sock_);
        evutil_make_socket_nonblocking(send_sock_);

        event_config* config = event_config_new();
        if (config == nullptr) return false;
        event_config_set_flag(config, EVENT_BASE_FLAG_NOLOCK);
        base_ = event_base_new_with_config(config);
        event_config_free(config);
        if (base_ == nullptr) return false;
        event_ = event_new(base_, recv_sock_, EV_READ | EV_PERSIST, &PeerLoop::onReadable, this);
        if (event_ == nullptr || event_add(event_, nullptr) != 0) return false;
        thread_ = std::thread([this] { event_base_dispatch(base_); });
        return true;
    }

    bool Wake() { return send(send_sock_, &kWakeByte, 1, MSG_NOSIGNAL) == 1; }

    // The base is lock-free, so only its own thread may break the loop: ask it through the pair.
    void Stop() {
        if (!thread_.joinable()) return;
        if (send(send_sock_, &kQuitByte, 1, MSG_NOSIGNAL) == 1) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

private:
    static void onReadable(evutil_socket_t sock, short /*what*/, void* arg) {
        auto* self = static_cast<PeerLoop*>(arg);
        char byte = 0;
        if (recv(sock, &byte, 1, 0) <= 0) return;
        if (byte == kQuitByte) {
            event_base_loopbreak(self->base_);
            return;
        }
        arrive(*self->probe_);
    }

    Probe* probe_ = nullptr;
    evutil_socket_t recv_sock_ = -1;
    evutil_socket_t send_sock_ = -1;
    event_base* base_ = nullptr;
    event* event_ = nullptr;
    std::thread thread_;
};

// The two sides under comparison, each handing over one unit of work per call.
class PoolSide {
public:
    PoolSide(Probe* probe, size_t tasks) : tasks_(tasks, ProbeTask(probe)), single_(probe) {}
    // The pool never frees tasks: one object serves every latency sample, since the next sample
    // is dispatched only after the previous Init ran.
    bool HandOverOne() { return XThreadPool::Get()->Dispatch(&single_); }
    // A task object per batch slot; a slot is reused only after the whole batch ran.
    bool HandOver(size_t slot) { return XThreadPool::Get()->Dispatch(&tasks_[slot]); }

private:
    std::vector<ProbeTask> tasks_;
    ProbeTask single_;
};

class PeerSide {
public:
    explicit PeerSide(Probe* probe) {
        for (int i = 0; i < kWorkers; ++i) {
            loops_.push_back(std::make_unique<PeerLoop>());
            if (!loops_.back()->Start(probe)) ok_ = false;
        }
    }
    bool ok() const { return ok_; }
    // Round robin over the loops, like the pool over its workers.
    bool HandOverOne() {
        PeerLoop& loop = *loops_[next_];
        next_ = (next_ + 1) % loops_.size();
        return loop.Wake();
    }
    bool HandOver(size_t /*slot*/) { return HandOverOne(); }

private:
    std::vector<std::unique_ptr<PeerLoop>> loops_;
    size_t next_ = 0;
    bool ok_ = true;
};

template <typename Side>
bool measureLatency(Side& side, Probe& probe, size_t count, std::vector<double>* samples_us) {
    probe.stamp.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t target = probe.done.load(std::memory_order_acquire) + 1;
        const int64_t start = nowNs();
        if (!side.HandOverOne() || !waitUntil(probe.done, target)) return false;
        const int64_t arrived = probe.arrived_ns.load(std::memory_order_relaxed);
        if (samples_us != nullptr)
            samples_us->push_back(static_cast<double>(arrived - start) / 1e3);
    }
    return true;
}

template <typename Side>
bool measureThroughput(Side& side, Probe& probe, size_t count, double* seconds) {
    probe.stamp.store(false, std::memory_order_relaxed);
    const uint64_t first = probe.done.load(std::memory_order_acquire);
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < count; ++sent) {
        if (sent >= kWindow && !waitUntil(probe.done, first + sent - kWindow + 1)) return false;
        if (!side.HandOver(static_cast<size_t>(sent))) return false;
    }
    if (!waitUntil(probe.done, first + count)) return false;
    if (seconds != nullptr) *seconds += std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    rank = std::min(std::max<size_t>(rank, 1), values.size());
    return values[rank - 1];
}

// Workers and in-flight tasks outlive this point, so leave without running destructors.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kestrine-bench-pool: %s did not complete within %lld s; no figures.\n",
                 what, static_cast<long long>(kWaitLimit.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    size_t divisor = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            divisor = 10;
        } else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    const size_t latency_per_round = kLatencySamples / divisor / kRounds;
    const size_t tasks_per_round = kThroughputTasks / divisor / kRounds;

    Probe pool_probe;
    Probe peer_probe;
    XThreadPool::Get()->Init(kWorkers);
    PoolSide pool(&pool_probe, tasks_per_round);
    PeerSide peer(&peer_probe);
    if (!peer.ok()) {
        std::fprintf(stderr, "kestrine-bench-pool: peer loops could not be set up.\n");
        return 1;
    }

    std::printf(
        "pool of %d workers against %d bare libevent loops; %zu latency samples and %zu "
        "tasks each, at most %llu in flight, %d alternating rounds\n",
        kWorkers, kWorkers, latency_per_round * kRounds, tasks_per_round * kRounds,
        static_cast<unsigned long long>(kWindow), kRounds);
    std::fflush(stdout);

    // Warm-up: threads running, caches and allocator primed on both sides.
    if (!measureLatency(pool, pool_probe, kWarmupSamples / divisor, nullptr)) fail("pool warm-up");
    if (!measureLatency(peer, peer_probe, kWarmupSamples / divisor, nullptr)) fail("peer warm-up");
    const size_t warm_tasks = std::min(kWarmupTasks / divisor, tasks_per_round);
    if (!measureThroughput(pool, pool_probe, warm_tasks, nullptr)) fail("pool warm-up");
    if (!measureThroughput(peer, peer_probe, warm_tasks, nullptr)) fail("peer warm-up");

    std::vector<double> pool_latency;
    std::vector<double> peer_latency;
    pool_latency.reserve(latency_per_round * kRounds);
    peer_latency.reserve(latency_per_round * kRounds);
    double pool_seconds = 0.0;
    double peer_seconds = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        const bool pool_first = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == pool_first) {
                if (!measureLatency(pool, pool_probe, latency_per_round, &pool_latency)) {
                    fail("pool latency");
                }
            } else {
                if (!measureLatency(peer, peer_probe, latency_per_round, &peer_latency)) {
                    fail("peer latency");
                }
            }
        }
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == pool_first) {
                if (!measureThroughput(pool, pool_probe, tasks_per_round, &pool_seconds)) {
                    fail("pool throughput");
                }
            } else {
                if (!measureThroughput(peer, peer_probe, tasks_per_round, &peer_seconds)) {
                    fail("peer throughput");
                }
            }
        }
    }

    const double pool_median = percentile(pool_latency, 0.50);
    const double peer_median = percentile(peer_latency, 0.50);
    const double pool_p99 = percentile(pool_latency, 0.99);
    const double peer_p99 = percentile(peer_latency, 0.99);
    const double total_tasks = static_cast<double>(tasks_per_round * kRounds);
    const double pool_rate = pool_seconds > 0.0 ? total_tasks / pool_seconds : 0.0;
    const double peer_rate = peer_seconds > 0.0 ? total_tasks / peer_seconds : 0.0;
    auto ratio = [](double mine, double theirs) { return theirs > 0.0 ? mine / theirs : 0.0; };

    std::printf("dispatch->Init latency: median %.1f us (peer %.1f us, ratio %.2f)\n", pool_median,
                peer_median, ratio(pool_median, peer_median));
    std::printf("dispatch->Init latency: p99 %.1f us (peer %.1f us, ratio %.2f)\n", pool_p99,
                peer_p99, ratio(pool_p99, peer_p99));
    std::printf("throughput: %.0f tasks/s (peer %.0f wake-ups/s, ratio %.2f)\n", pool_rate,
                peer_rate, ratio(pool_rate, peer_rate));
    std::fflush(stdout);
    return 0;
}
