/*
 * Checks a queue that runs XICameraCommand objects on one worker thread. Commands added before
 * Start wait in the queue, which keeps at most the six newest and releases the ones it drops.
 * Start begins the worker once, however often it is called, and destroying the queue stops the
 * worker and releases whatever has not run. Each RecordingCommand writes its id, its thread and
 * its destruction into a shared Journal through the Journal's Waiter, so the test thread can read
 * and wait on state that the worker writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Kestrine/devices/XCameraSettings.h"
#include "support/Waiter.h"

using kestrine::test::Waiter;

namespace {

// The worker touches these fields only inside Waiter calls, as the command methods below do.
struct Journal {
    Waiter waiter;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    int destroyed = 0;
};

class RecordingCommand : public XICameraCommand {
public:
    RecordingCommand(Journal* journal, int id) : journal_(journal), id_(id) {}
    ~RecordingCommand() override {
        journal_->waiter.Update([this] { ++journal_->destroyed; });
    }
    void Execute() override {
        journal_->waiter.Update([this] {
            journal_->ran.push_back(id_);
            journal_->threads.push_back(std::this_thread::get_id());
        });
    }

private:
    Journal* journal_;
    int id_;
};

TEST(XCameraSettingsTest, BurstBeforeStartKeepsTheSixNewestAndRunsThemInOrder) {
    Journal journal;
    XCameraSettings queue;
    for (int id = 1; id <= 8; ++id)
        queue.AddCommand(std::make_shared<RecordingCommand>(&journal, id));
    // Eight added, six kept: ids 1 and 2 are dropped and destroyed at once, before any worker
    // exists.
    EXPECT_EQ(journal.waiter.Read([&] { return journal.destroyed; }), 2);

    queue.Start();
    ASSERT_TRUE(journal.waiter.WaitFor([&] { return journal.ran.size() == 6; }));
    // The six survivors run oldest first, 3 through 8.
    EXPECT_EQ(journal.ran, (std::vector<int>{3, 4, 5, 6, 7, 8}));
    // Every command ran on the one worker thread, not the caller's.
    for (const auto& id : journal.threads) {
        EXPECT_EQ(id, journal.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // A command is released once it has run.
    EXPECT_TRUE(journal.waiter.WaitFor([&] { return journal.destroyed == 8; }));
}

TEST(XCameraSettingsTest, SecondStartStartsNoSecondThreadAndLaterCommandsStillRun) {
    Journal journal;
    XCameraSettings queue;
    queue.Start();
    queue.Start();
    for (int id = 1; id <= 3; ++id) {
        queue.AddCommand(std::make_shared<RecordingCommand>(&journal, id));
        // Each command is awaited before the next is added, so all three run on the single worker
        // begun by the first Start.
        ASSERT_TRUE(journal.waiter.WaitFor([&] { return journal.ran.size() == size_t(id); }));
    }
    EXPECT_EQ(journal.ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(journal.threads[0], journal.threads[1]);
    EXPECT_EQ(journal.threads[1], journal.threads[2]);
}

// A command that blocks the worker shows that AddCommand never waits for a running command and
// that the queue is trimmed while one runs.
class BlockingCommand : public XICameraCommand {
public:
    explicit BlockingCommand(Journal* journal) : journal_(journal) {}
    void Execute() override {
        journal_->waiter.Update([this] { journal_->ran.push_back(0); });
        // Holds the worker for up to ten seconds, until the test sets release through the same
        // Waiter.
        journal_->waiter.WaitFor([this] { return release; }, std::chrono::seconds(10));
    }
    bool release = false;

private:
    Journal* journal_;
};

TEST(XCameraSettingsTest, AddingWhileACommandRunsDoesNotWaitAndKeepsTheNewest) {
    Journal journal;
    auto blocker = std::make_shared<BlockingCommand>(&journal);
    {
        XCameraSettings queue;
        queue.Start();
        queue.AddCommand(blocker);
        ASSERT_TRUE(journal.waiter.WaitFor([&] { return journal.ran.size() == 1; }));
        for (int id = 1; id <= 9; ++id) {
            // Nine are added while the blocker runs; AddCommand returns each time without waiting,
            // and the queue keeps 4 to 9 and destroys 1 to 3.
            queue.AddCommand(std::make_shared<RecordingCommand>(&journal, id));
        }
        journal.waiter.Update([&] { blocker->release = true; });
        ASSERT_TRUE(journal.waiter.WaitFor([&] { return journal.ran.size() == 7; }));
        EXPECT_EQ(journal.ran, (std::vector<int>{0, 4, 5, 6, 7, 8, 9}));
    }
    // Destroying the queue stops and joins its worker.
    EXPECT_EQ(journal.waiter.Read([&] { return journal.destroyed; }), 9);
}

TEST(XCameraSettingsTest, DestroyingReleasesCommandsNotYetRun) {
    Journal journal;
    {
        XCameraSettings queue;
        queue.AddCommand(std::make_shared<RecordingCommand>(&journal, 1));
        queue.AddCommand(std::make_shared<RecordingCommand>(&journal, 2));
    }
    // Without Start no worker ran either command, yet both were destroyed with the queue.
    EXPECT_TRUE(journal.ran.empty());
    EXPECT_EQ(journal.destroyed, 2);
}

TEST(XCameraSettingsTest, GetReturnsTheOneInstance) {
    EXPECT_EQ(XCameraSettings::Get(), XCameraSettings::Get());
}

}  // namespace
