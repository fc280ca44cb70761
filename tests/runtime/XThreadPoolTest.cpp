/*
 * Exercises the XThreadPool singleton and its XThread workers through tasks that record, under a
 * Waiter, which task started and on which worker. Most tests wait for each start before going on,
 * so the recorded order is the order in which workers picked tasks. The tests check that Dispatch
 * fails without workers, that tasks go to the workers in turn from worker 1, that a second Init
 * leaves the first workers in place, that queued tasks start in dispatch order even in a burst of
 * 5000, that stray wake-ups are harmless, that RunInLoop runs callables on the worker in order,
 * and that dispatch from several threads starts every task exactly once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Kestrine/runtime/XTask.h"
#include "Kestrine/runtime/XThread.h"
#include "Kestrine/runtime/XThreadPool.h"
#include "support/Waiter.h"

using kestrine::test::Waiter;

namespace {

// Remembers, in the order in which tasks start, which task started on which worker.
struct Journal {
    // Guards the three vectors; each started task appends one entry to each of them in a single
    // update, so entries at the same index belong together.
    Waiter waiter;
    std::vector<int> tasks;
    std::vector<int> workers;
    std::vector<XThread*> threads;

    size_t started() {
        // Reads the count under the waiter's lock, since workers append concurrently.
        return waiter.Read([this] { return tasks.size(); });
    }
    bool WaitStarted(size_t count) {
        // Waits through the waiter until at least count tasks have started; callers assert on its
        // result.
        return waiter.WaitFor([this, count] { return tasks.size() >= count; });
    }
};

class RecordingTask : public XTask {
public:
    RecordingTask(Journal* journal, int id) : journal_(journal), id_(id) {}
    bool Init() override {
        // Null when Init runs off a worker thread, which is then recorded as worker -1.
        XThread* worker = XThread::Current();
        // True only if the task was bound to the base of the very worker that runs it.
        ran_on_worker_base = worker != nullptr && worker->base() == base();
        journal_->waiter.Update([&] {
            journal_->tasks.push_back(id_);
            journal_->workers.push_back(worker != nullptr ? worker->thread_id() : -1);
            journal_->threads.push_back(worker);
        });
        return true;
    }
    bool ran_on_worker_base = false;

private:
    Journal* journal_;
    int id_;
};

// Holds its worker inside Init until the test opens the gate.
class GateTask : public RecordingTask {
public:
    using RecordingTask::RecordingTask;
    bool Init() override {
        // Waits at most 10 s for Open, so a test that fails before opening the gate does not hang
        // the worker for ever.
        gate.WaitFor([this] { return open; }, std::chrono::seconds(10));
        return RecordingTask::Init();
    }
    void Open() {
        gate.Update([this] { open = true; });
    }
    Waiter gate;
    bool open = false;
};

TEST(XThreadPoolTest, DispatchFailsWithoutWorkers) {
    // A null journal is enough here: the task is never started, so Init never touches it.
    RecordingTask task(nullptr, 1);
    EXPECT_FALSE(XThreadPool::Get()->Dispatch(&task));
    EXPECT_FALSE(XThreadPool::Get()->Dispatch(nullptr));
    // Neither Dispatch call succeeded, so base() is still null.
    EXPECT_EQ(task.base(), nullptr) << "a task that was not dispatched is not bound to a worker";

    XThreadPool::Get()->Init(0);
    // Init(0) creates no workers, so Dispatch still fails.
    EXPECT_FALSE(XThreadPool::Get()->Dispatch(&task));
}

TEST(XThreadPoolTest, TasksGoToTheWorkersInTurn) {
    XThreadPool::Get()->Init(4);
    Journal journal;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(std::make_unique<RecordingTask>(&journal, i));
        ASSERT_TRUE(XThreadPool::Get()->Dispatch(tasks.back().get()));
        // Each task is waited for before the next is dispatched, so the ids 1, 2, 3, 4, 1, 2 show
        // strict turn-taking.
        ASSERT_TRUE(journal.WaitStarted(static_cast<size_t>(i) + 1));
    }
    EXPECT_EQ(journal.workers, (std::vector<int>{1, 2, 3, 4, 1, 2}));
    for (const auto& task : tasks) EXPECT_TRUE(task->ran_on_worker_base);
}

TEST(XThreadPoolTest, SecondInitKeepsTheFirstWorkers) {
    XThreadPool::Get()->Init(2);
    XThreadPool::Get()->Init(3);
    Journal journal;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<RecordingTask>(&journal, i));
        ASSERT_TRUE(XThreadPool::Get()->Dispatch(tasks.back().get()));
        ASSERT_TRUE(journal.WaitStarted(static_cast<size_t>(i) + 1));
    }
    // Three tasks land on workers 1, 2, 1, so the pool still has the two workers of the first
    // Init.
    EXPECT_EQ(journal.workers, (std::vector<int>{1, 2, 1}));
}

TEST(XThreadPoolTest, QueuedTasksStartInDispatchOrder) {
    XThreadPool::Get()->Init(1);
    Journal journal;
    GateTask first(&journal, 1);
    RecordingTask second(&journal, 2);
    RecordingTask third(&journal, 3);
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&first));
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&second));
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&third));
    EXPECT_EQ(journal.started(), 0u) << "the worker is held by the first task";
    first.Open();
    ASSERT_TRUE(journal.WaitStarted(3));
    EXPECT_EQ(journal.tasks, (std::vector<int>{1, 2, 3}));
}

TEST(XThreadPoolTest, ABurstQueuedBehindABusyWorkerStartsWhole) {
    XThreadPool::Get()->Init(1);
    Journal journal;
    GateTask first(&journal, 0);
    // The only worker is held inside this task's Init while the burst is queued behind it.
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&first));
    constexpr int kBurst = 5000;
    std::vector<std::unique_ptr<RecordingTask>> burst;
    int refused = 0;
    for (int i = 1; i <= kBurst; ++i) {
        burst.push_back(std::make_unique<RecordingTask>(&journal, i));
        if (!XThreadPool::Get()->Dispatch(burst.back().get())) ++refused;
    }
    EXPECT_EQ(refused, 0) << "every wake-up fits while the worker is busy";
    first.Open();
    ASSERT_TRUE(journal.WaitStarted(kBurst + 1));
    // Ids 0 to 5000 must start in exactly that order, with no task lost or doubled.
    for (int i = 0; i <= kBurst; ++i) ASSERT_EQ(journal.tasks[static_cast<size_t>(i)], i);
}

// Runs fn on the worker's loop and waits until it has run.
void runOnWorker(XThread* worker, const std::function<void()>& fn) {
    Waiter done;
    bool ran = false;
    // ASSERT_ in this void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(worker->RunInLoop([&] {
        fn();
        done.Update([&] { ran = true; });
    }));
    ASSERT_TRUE(done.WaitFor([&] { return ran; }));
}

TEST(XThreadPoolTest, WakeUpWithoutTaskIsConsumedWithoutEffect) {
    XThreadPool::Get()->Init(1);
    Journal journal;
    RecordingTask probe(&journal, 1);
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&probe));
    ASSERT_TRUE(journal.WaitStarted(1));
    // The thread pointer the probe recorded is the pool's only worker.
    XThread* worker = journal.threads[0];
    ASSERT_NE(worker, nullptr);

    // Two wake-ups find the queue empty; the tasks dispatched next still start once each, in
    // order, whichever bytes end up starting them.
    EXPECT_TRUE(worker->Activate());
    EXPECT_TRUE(worker->Activate());
    RecordingTask second(&journal, 2);
    RecordingTask third(&journal, 3);
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&second));
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&third));
    ASSERT_TRUE(journal.WaitStarted(3));
    // Four empty callables run on the worker loop so that leftover wake-ups are handled before the
    // check; a doubled start would show as an extra id.
    for (int i = 0; i < 4; ++i) runOnWorker(worker, [] {});
    EXPECT_EQ(journal.tasks, (std::vector<int>{1, 2, 3}));
}

TEST(XThreadPoolTest, CallsRunOnTheWorkerInOrder) {
    XThreadPool::Get()->Init(1);
    Journal journal;
    RecordingTask probe(&journal, 1);
    ASSERT_TRUE(XThreadPool::Get()->Dispatch(&probe));
    ASSERT_TRUE(journal.WaitStarted(1));
    XThread* worker = journal.threads[0];

    Waiter waiter;
    std::vector<int> order;
    std::vector<bool> on_worker;
    for (int i = 0; i < 50; ++i) {
        // i is captured by value so each callable records its own index.
        ASSERT_TRUE(worker->RunInLoop([&, i] {
            const bool here = XThread::Current() == worker;
            waiter.Update([&] {
                order.push_back(i);
                on_worker.push_back(here);
            });
        }));
    }
    ASSERT_TRUE(waiter.WaitFor([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(std::count(on_worker.begin(), on_worker.end(), true), 50);
    // RunInLoop refuses an empty callable.
    EXPECT_FALSE(worker->RunInLoop(nullptr));
    EXPECT_EQ(XThread::Current(), nullptr) << "the test thread is no worker";
    // ForBase maps a worker's base back to that worker.
    EXPECT_EQ(XThread::ForBase(worker->base()), worker);
}

TEST(XThreadPoolTest, DispatchFromSeveralThreadsStartsEveryTaskOnce) {
    constexpr int kWorkers = 4;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    XThreadPool::Get()->Init(kWorkers);
    Journal journal;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        tasks.push_back(std::make_unique<RecordingTask>(&journal, i));
    }
    std::vector<std::thread> hosts;
    // Four threads dispatch 200 tasks each at the same time; sorting the started ids checks that
    // all 800 started exactly once.
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                XThreadPool::Get()->Dispatch(tasks[static_cast<size_t>(t * kPerThread + i)].get());
            }
        });
    }
    for (auto& host : hosts) host.join();
    ASSERT_TRUE(journal.WaitStarted(tasks.size()));

    std::vector<int> started = journal.tasks;
    std::sort(started.begin(), started.end());
    for (int i = 0; i < kThreads * kPerThread; ++i) ASSERT_EQ(started[static_cast<size_t>(i)], i);
    // 800 tasks over 4 workers, so turn-taking under contention gives each worker exactly 200.
    for (int id = 1; id <= kWorkers; ++id) {
        EXPECT_EQ(std::count(journal.workers.begin(), journal.workers.end(), id), kPerThread)
            << "worker " << id << " took an unfair share";
    }
}

}  // namespace
