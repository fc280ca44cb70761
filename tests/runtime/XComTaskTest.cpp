/*
 * Exercises XComTask, a client built on a libevent bufferevent, through ProbeTask, which records
 * each callback under its Waiter and can run a hook at the end of any callback. XComTaskTest
 * drives the task's event base from the test thread through EventLoop and connects it to a TcpPeer
 * on 127.0.0.1. It covers settings, failed Init, sending, reads cut into 4096-byte pieces, write
 * activation, event flags, Close, destruction, and tasks closed or deleted from their own
 * callbacks. XComTaskOnPoolTest repeats key paths with the task dispatched to a one-thread
 * XThreadPool, where callbacks run on the worker while the test thread waits on the Waiter.
 */
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XComTask.h"
#include "Kestrine/runtime/XThread.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "support/EventLoop.h"
#include "support/TcpPeer.h"
#include "support/Waiter.h"

using kestrine::test::EventLoop;
using kestrine::test::TcpPeer;
using kestrine::test::Waiter;
using testing::ElementsAre;

namespace {

// Records every callback by name. A hook, when set, runs last in its callback, so that it may
// close or delete the task.
class ProbeTask : public XComTask {
public:
    // When destroyed is given, the destructor sets it, so a test can see that a delete made inside
    // a callback took effect.
    explicit ProbeTask(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~ProbeTask() override {
        if (destroyed_ != nullptr) *destroyed_ = true;
    }

    void ReadCallback(void* data, int count) override {
        const char* bytes = static_cast<const char*>(data);
        record("read");
        reads.push_back(count);
        received.append(bytes, static_cast<size_t>(count));
        // A piece shorter than 4096 bytes must be followed by a zero byte, or zero_after_data is
        // cleared. Full 4096-byte pieces are not probed past their end.
        if (count < 4096 && bytes[count] != '\0') zero_after_data = false;
        if (on_read) on_read();
    }
    void WriteCallback() override {
        record("write");
        // Stored so that the pool tests can check that the write callback ran off the test thread.
        write_thread = std::this_thread::get_id();
        if (on_write) on_write();
    }
    using XComTask::WriteCallback;
    void ConnectedCallback() override {
        record("connected");
        if (on_connected) on_connected();
    }
    void TimeoutCallback() override {
        record("timeout");
        if (on_timeout) on_timeout();
    }
    void ErrorCallback() override {
        record("error");
        if (on_error) on_error();
    }
    void DisconnectCallback() override {
        record("disconnect");
        if (on_disconnect) on_disconnect();
    }

    bufferevent* bev() const { return bev_; }
    // Reads calls through the waiter, because a pool worker may be appending to it at the same
    // time.
    size_t count(const std::string& name) {
        return waiter.Read(
            [&] { return static_cast<size_t>(std::count(calls.begin(), calls.end(), name)); });
    }
    // Blocks until name has been recorded at least times times, returning the verdict of
    // waiter.WaitFor.
    bool WaitFor(const std::string& name, size_t times = 1) {
        return waiter.WaitFor([&] {
            return static_cast<size_t>(std::count(calls.begin(), calls.end(), name)) >= times;
        });
    }

    Waiter waiter;
    std::vector<std::string> calls;
    std::vector<int> reads;
    std::string received;
    bool zero_after_data = true;
    std::thread::id write_thread;
    // Every hook is empty by default, so its callback only records.
    std::function<void()> on_read, on_write, on_connected, on_timeout, on_error, on_disconnect;

private:
    // Appends through the waiter so that count and WaitFor on another thread see the change.
    void record(const char* name) {
        waiter.Update([&] { calls.emplace_back(name); });
    }
    // Null when the test does not watch for destruction.
    bool* destroyed_;
};

// A task on a loop driven by the test thread, connected to a peer on 127.0.0.1.
class XComTaskTest : public testing::Test {
protected:
    // The order matters: the base is set before Init, Init starts the connect, the peer accepts,
    // and then the loop runs until the connected event has been handled.
    void Connect(ProbeTask& task) {
        task.set_base(loop.base());
        task.set_server_ip("127.0.0.1");
        task.set_server_port(peer.port());
        ASSERT_TRUE(task.Init());
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(loop.RunUntil([&] { return task.is_connected(); }));
    }

    // The bytes cycle from A to Z, so Pattern(28) is A to Z followed by AB; lost or reordered
    // bytes change the content.
    std::string Pattern(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 26);
        return bytes;
    }

    EventLoop loop;
    TcpPeer peer;
};

// A fresh task counts as connecting and has no bufferevent and socket 0. Setters store their
// values as given, and a null password reads back as empty.
TEST_F(XComTaskTest, NewTaskIsConnectingAndKeepsItsSettings) {
    ProbeTask task;
    EXPECT_TRUE(task.is_connecting());
    EXPECT_FALSE(task.is_connected());
    EXPECT_EQ(task.bev(), nullptr);
    EXPECT_EQ(task.sock(), 0);

    task.set_server_ip("192.0.2.7");
    task.set_server_port(8080);
    task.set_username("admin");
    task.set_passwd(nullptr);
    task.set_sock(42);
    EXPECT_EQ(task.server_ip(), "192.0.2.7");
    EXPECT_EQ(task.server_port(), 8080);
    EXPECT_EQ(task.username(), "admin");
    EXPECT_EQ(task.passwd(), "");
    EXPECT_EQ(task.sock(), 42);
}

TEST_F(XComTaskTest, InitWithoutAUsableAddressDoesNotConnect) {
    struct Case {
        std::string ip;
        uint16_t port;
    };
    // Each address here must be refused by Init: port 0, an empty IP, an octet above 255, and an
    // IP followed by extra header text.
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"", 80}, Case{"999.1.2.3", 80},
                          Case{"127.0.0.1\r\nHost: x", 80}}) {
        SCOPED_TRACE(c.ip + ":" + std::to_string(c.port));
        ProbeTask task;
        task.set_base(loop.base());
        task.set_server_ip(c.ip);
        task.set_server_port(c.port);
        EXPECT_FALSE(task.Init());
        EXPECT_NE(task.bev(), nullptr) << "the bufferevent is made before the address is checked";
        // A short loop run shows that the refused connect scheduled no callback.
        loop.RunOnce(std::chrono::milliseconds(50));
        EXPECT_TRUE(task.calls.empty());
        // Close releases the bufferevent that Init created even though Init failed.
        task.Close();
    }
}

TEST_F(XComTaskTest, ConnectsSendsAndReceives) {
    ProbeTask task;
    testing::internal::CaptureStdout();
    Connect(task);
    // The event handler prints the name of each event flag it handles; here only the connect.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BEV_EVENT_CONNECTED\n");
    EXPECT_FALSE(task.is_connecting());
    EXPECT_EQ(task.calls, std::vector<std::string>{"connected"});

    // WriteCallback(data, size) queues the bytes and returns true. The argument-free write
    // callback follows once the output buffer has drained.
    EXPECT_TRUE(task.WriteCallback("ping", 4));
    EXPECT_TRUE(loop.RunUntil([&] { return task.count("write") == 1; }))
        << "the write callback runs once the bytes have left";
    EXPECT_EQ(peer.Receive(4), "ping");

    ASSERT_TRUE(peer.Send("pong"));
    ASSERT_TRUE(loop.RunUntil([&] { return task.received == "pong"; }));
    EXPECT_TRUE(task.zero_after_data) << "a short piece is followed by zero bytes";
}

TEST_F(XComTaskTest, WaitingBytesArriveInPiecesOf4096InOneEvent) {
    ProbeTask task;
    Connect(task);
    // The read event fires only once all 10000 bytes wait in the input buffer.
    bufferevent_setwatermark(task.bev(), EV_READ, 10000, 0);
    int pass = 0;
    std::vector<int> passes;
    task.on_read = [&] { passes.push_back(pass); };
    const std::string sent = Pattern(10000);
    ASSERT_TRUE(peer.Send(sent));
    ASSERT_TRUE(loop.RunUntil([&] {
        ++pass;
        return !task.reads.empty();
    }));
    // 10000 = 4096 + 4096 + 1808: the task empties its input in 4096-byte pieces, with one
    // ReadCallback for each.
    EXPECT_THAT(task.reads, ElementsAre(4096, 4096, 1808));
    // passes holds the loop pass during which each piece arrived, and all three must equal the
    // first.
    EXPECT_THAT(passes, ElementsAre(passes[0], passes[0], passes[0])) << "all in one event";
    EXPECT_TRUE(task.received == sent);
    EXPECT_TRUE(task.zero_after_data);
}

// The loop runs twice: the hook closes the task, or deletes it, during the first 4096-byte piece,
// and the remaining 5904 bytes must not be delivered.
TEST_F(XComTaskTest, ReadCallbackThatEndsItsTaskStopsTheDelivery) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "deleted" : "closed");
        TcpPeer local_peer;
        bool destroyed = false;
        auto* task = new ProbeTask(&destroyed);
        task->set_base(loop.base());
        task->set_server_ip("127.0.0.1");
        task->set_server_port(local_peer.port());
        ASSERT_TRUE(task->Init());
        ASSERT_TRUE(local_peer.Accept());
        ASSERT_TRUE(loop.RunUntil([&] { return task->is_connected(); }));
        bufferevent_setwatermark(task->bev(), EV_READ, 10000, 0);

        std::vector<int>* reads = &task->reads;
        std::vector<int> seen;
        // task is captured by value because the hook destroys the object that owns this very
        // closure, and nothing may touch the closure's state after the delete.
        task->on_read = [&, task] {
            seen = *reads;
            if (remove) {
                delete task;
            } else {
                task->Close();
            }
        };
        ASSERT_TRUE(local_peer.Send(Pattern(10000)));
        ASSERT_TRUE(loop.RunUntil([&] { return !seen.empty(); }));
        // Only the first piece reached the hook, whether the task was closed or deleted.
        EXPECT_THAT(seen, ElementsAre(4096));
        EXPECT_EQ(destroyed, remove);
        if (!remove) {
            // A closed task stays usable as an object: it has one recorded read and a cleared
            // bufferevent pointer.
            EXPECT_EQ(task->reads.size(), 1u);
            EXPECT_EQ(task->bev(), nullptr);
            delete task;
        }
        loop.RunOnce();  // the socket closes when the loop releases the bufferevent
        EXPECT_TRUE(local_peer.WaitForClose());
    }
}

// ActivateWrite calls the write callback at once only when the output buffer is empty. While the 1
// MiB stays queued without a reader, the second activation does nothing; the callback comes once
// the reader thread drains it.
TEST_F(XComTaskTest, ActivateWriteRunsOnlyWhenNothingIsWaiting) {
    ProbeTask task;
    Connect(task);
    task.ActivateWrite();
    EXPECT_EQ(task.count("write"), 1u) << "an empty output buffer calls back at once";

    const std::string big = Pattern(1 << 20);
    ASSERT_TRUE(task.WriteCallback(big.data(), static_cast<int>(big.size())));
    task.ActivateWrite();
    EXPECT_EQ(task.count("write"), 1u) << "queued bytes hold the callback back";

    std::string got;
    // The peer reads on its own thread because the loop, driven from this thread, must keep
    // running to send the bytes.
    std::thread reader([&] { got = peer.Receive(big.size()); });
    EXPECT_TRUE(loop.RunUntil([&] { return task.count("write") == 2; }));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
}

// Flags reach the callbacks in a fixed order: the time-out first, then the error, then the end of
// stream as disconnect. A time-out that names neither reading nor writing calls and prints
// nothing.
TEST_F(XComTaskTest, EventFlagsCallTheirCallbacksInOrder) {
    struct Case {
        const char* name;
        short what;
        std::vector<std::string> calls;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"error and end of stream",
         BEV_EVENT_ERROR | BEV_EVENT_EOF | BEV_EVENT_READING,
         {"error", "disconnect"},
         "BEV_EVENT_ERROR\nBEV_EVENT_EOF\n"},
        {"read time-out",
         BEV_EVENT_TIMEOUT | BEV_EVENT_READING,
         {"timeout"},
         "BEV_EVENT_TIMEOUT\n"},
        {"write time-out",
         BEV_EVENT_TIMEOUT | BEV_EVENT_WRITING,
         {"timeout"},
         "BEV_EVENT_TIMEOUT\n"},
        {"time-out of neither direction", BEV_EVENT_TIMEOUT, {}, ""},
        {"time-out, error and end of stream",
         BEV_EVENT_TIMEOUT | BEV_EVENT_READING | BEV_EVENT_ERROR | BEV_EVENT_EOF,
         {"timeout", "error", "disconnect"},
         "BEV_EVENT_TIMEOUT\nBEV_EVENT_ERROR\nBEV_EVENT_EOF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPeer local_peer;
        ProbeTask task;
        task.set_base(loop.base());
        task.set_server_ip("127.0.0.1");
        task.set_server_port(local_peer.port());
        ASSERT_TRUE(task.Init());
        ASSERT_TRUE(local_peer.Accept());
        ASSERT_TRUE(loop.RunUntil([&] { return task.is_connected(); }));
        // Drops the connected entry, so that only the calls from the triggered event are compared.
        task.calls.clear();

        testing::internal::CaptureStdout();
        // Option 0 runs the event handler right away rather than deferring it, so its output and
        // calls can be checked immediately.
        bufferevent_trigger_event(task.bev(), c.what, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(task.calls, c.calls);
        EXPECT_TRUE(task.is_connected()) << "events leave the flags alone";
        task.Close();
    }
}

// Error and end of stream are raised together, and an error hook that closes or deletes the task
// stops the handler. Only BEV_EVENT_ERROR is printed and no disconnect follows.
TEST_F(XComTaskTest, ErrorCallbackThatEndsItsTaskSkipsTheRest) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "deleted" : "closed");
        bool destroyed = false;
        auto* task = new ProbeTask(&destroyed);
        TcpPeer local_peer;
        task->set_base(loop.base());
        task->set_server_ip("127.0.0.1");
        task->set_server_port(local_peer.port());
        ASSERT_TRUE(task->Init());
        ASSERT_TRUE(local_peer.Accept());
        ASSERT_TRUE(loop.RunUntil([&] { return task->is_connected(); }));

        std::vector<std::string>* calls = &task->calls;
        std::vector<std::string> seen;
        task->on_error = [&, task] {
            seen = *calls;
            if (remove) {
                delete task;
            } else {
                task->Close();
            }
        };
        bufferevent* bev = task->bev();
        bufferevent_incref(bev);  // keep the bufferevent itself alive to trigger the event
        testing::internal::CaptureStdout();
        bufferevent_trigger_event(bev, BEV_EVENT_ERROR | BEV_EVENT_EOF | BEV_EVENT_READING, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "BEV_EVENT_ERROR\n");
        // Drops the extra reference, which frees the bufferevent if closing or deleting the task
        // already released the task's own reference.
        bufferevent_decref(bev);
        EXPECT_THAT(seen, ElementsAre("connected", "error"));
        EXPECT_EQ(destroyed, remove);
        if (!remove) {
            EXPECT_THAT(task->calls, ElementsAre("connected", "error"));
            EXPECT_FALSE(task->is_connected());
            delete task;
        }
    }
}

// Real network events: a peer that closes gives disconnect, a read time-out gives timeout, and a
// connect to a closed port gives error without connected.
TEST_F(XComTaskTest, RealEventsReachTheirCallbacks) {
    {
        SCOPED_TRACE("peer closes");
        ProbeTask task;
        Connect(task);
        peer.CloseConnection();
        EXPECT_TRUE(loop.RunUntil([&] { return task.count("disconnect") == 1; }));
        EXPECT_TRUE(task.is_connected()) << "only Close clears the flags";
    }
    {
        SCOPED_TRACE("read time-out");
        ProbeTask task;
        Connect(task);
        const Timeval read_timeout{0, 100000};
        task.set_timeouts(&read_timeout, nullptr);
        EXPECT_TRUE(loop.RunUntil([&] { return task.count("timeout") == 1; }));
    }
    {
        SCOPED_TRACE("refused");
        TcpPeer closed;
        const uint16_t port = closed.port();
        // Taking the port and then closing its listener leaves a port that refuses the connect.
        closed.CloseListener();
        ProbeTask task;
        task.set_base(loop.base());
        task.set_server_ip("127.0.0.1");
        task.set_server_port(port);
        ASSERT_TRUE(task.Init());
        EXPECT_TRUE(task.is_connecting());
        EXPECT_TRUE(loop.RunUntil([&] { return task.count("error") == 1; }));
        EXPECT_EQ(task.count("connected"), 0u);
        EXPECT_FALSE(task.is_connected());
    }
}

// After Close there is no bufferevent and both flags are false, and a second Close has no visible
// effect. Later writes, activations and time-outs do nothing, so only the first connected call
// stays recorded.
TEST_F(XComTaskTest, CloseIsFinalAndRepeatable) {
    ProbeTask task;
    Connect(task);
    task.Close();
    EXPECT_EQ(task.bev(), nullptr);
    EXPECT_FALSE(task.is_connecting());
    EXPECT_FALSE(task.is_connected());
    task.Close();
    loop.RunOnce();  // the socket closes when the loop releases the bufferevent
    EXPECT_TRUE(peer.WaitForClose());

    EXPECT_FALSE(task.WriteCallback("x", 1));
    task.ActivateWrite();
    const Timeval timeout{1, 0};
    task.set_timeouts(&timeout, &timeout);
    loop.RunOnce(std::chrono::milliseconds(20));
    EXPECT_EQ(task.calls, std::vector<std::string>{"connected"});
}

// WriteCallback needs a bufferevent, non-null data and a positive size; without any one of them it
// returns false.
TEST_F(XComTaskTest, WriteRefusesEmptyInput) {
    ProbeTask task;
    EXPECT_FALSE(task.WriteCallback("x", 1)) << "no bufferevent yet";
    Connect(task);
    EXPECT_FALSE(task.WriteCallback(nullptr, 4));
    EXPECT_FALSE(task.WriteCallback("x", 0));
    EXPECT_FALSE(task.WriteCallback("x", -1));
}

TEST_F(XComTaskTest, DestroyingAnOpenTaskReleasesTheConnection) {
    {
        ProbeTask task;
        Connect(task);
        // Unread incoming bytes are still pending when the task goes out of scope.
        ASSERT_TRUE(peer.Send("late"));
    }
    loop.RunOnce(std::chrono::milliseconds(20));  // nothing may call back into the freed task
    EXPECT_TRUE(peer.WaitForClose());
}

// The same operations against a task that lives on a worker of the pool.
class XComTaskOnPoolTest : public testing::Test {
protected:
    // Runs once for the suite. A single worker means every pooled task shares one thread.
    static void SetUpTestSuite() { XThreadPool::Get()->Init(1); }

    // The worker carries out the connect; the test thread only accepts on the peer and waits
    // through the Waiter for the connected record.
    void Start(ProbeTask& task) {
        task.set_server_ip("127.0.0.1");
        task.set_server_port(peer.port());
        ASSERT_TRUE(XThreadPool::Get()->Dispatch(&task));
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(task.WaitFor("connected"));
    }

    TcpPeer peer;
};

// While the worker keeps refilling its output, Close from the test thread must stop it: both flags
// turn false, writes are refused, the peer sees the stream end, and the write count stays fixed
// afterwards.
TEST_F(XComTaskOnPoolTest, CloseFromTheHostWhileTheWorkerWrites) {
    ProbeTask task;
    const std::string chunk(16384, 'w');
    // The worker keeps the connection busy: every drained buffer is refilled at once.
    task.on_connected = [&] { task.WriteCallback(chunk.data(), static_cast<int>(chunk.size())); };
    task.on_write = task.on_connected;
    Start(task);
    peer.StartDraining();
    // Twenty write callbacks show that the refill cycle is running before Close is called.
    ASSERT_TRUE(task.WaitFor("write", 20));

    task.Close();
    EXPECT_FALSE(task.is_connected());
    EXPECT_FALSE(task.is_connecting());
    EXPECT_FALSE(task.WriteCallback("x", 1));
    EXPECT_TRUE(peer.WaitDrainedToClose());
    const size_t writes = task.count("write");
    task.Close();
    EXPECT_EQ(task.count("write"), writes) << "no callback after Close";
}

TEST_F(XComTaskOnPoolTest, HostWritesAndActivationsRunOnTheWorker) {
    ProbeTask task;
    Start(task);
    // A write issued from the test thread goes out through the worker: the bytes arrive and a
    // write callback follows.
    EXPECT_TRUE(task.WriteCallback("hello", 5));
    EXPECT_EQ(peer.Receive(5), "hello");
    ASSERT_TRUE(task.WaitFor("write"));

    const size_t before = task.count("write");
    task.ActivateWrite();
    EXPECT_EQ(task.count("write"), before + 1) << "the host waits for the activation";
    // write_thread is read through the waiter because the worker thread sets it.
    EXPECT_NE(task.waiter.Read([&] { return task.write_thread; }), std::this_thread::get_id());

    const Timeval read_timeout{0, 50000};
    task.set_timeouts(&read_timeout, nullptr);
    // The peer never sends, so the read time-out set from the host fires on the worker.
    EXPECT_TRUE(task.WaitFor("timeout"));
    task.Close();
}

// The disconnect hook closes and deletes its own task inside waiter->Update on the worker, while
// the test waits on a separate Waiter, gone, until destroyed is set.
TEST_F(XComTaskOnPoolTest, TaskThatDeletesItselfOnEndOfStream) {
    bool destroyed = false;
    auto* task = new ProbeTask(&destroyed);
    Waiter gone;
    task->on_disconnect = [&gone, task] {
        // The closure is freed with the task: keep what is needed afterwards on the stack.
        Waiter* waiter = &gone;
        waiter->Update([task] {
            task->Close();
            delete task;
        });
    };
    Start(*task);
    peer.CloseConnection();
    EXPECT_TRUE(gone.WaitFor([&] { return destroyed; }));
}

}  // namespace
