// Delayed work: it waits on the game's clock on a thread of its own and then
// runs on the game's main thread.

#include "ModWorld.h"

#include "Trovehold/DeferredTask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

namespace {

using namespace std::chrono_literals;

class DeferredTask : public ::testing::Test {
protected:
    // Starting the plug-in is enough here; no game has to be running for the tasks to reach the
    // main thread.
    void SetUp() override { w.StartPlugin(); }
    support::ModWorld w;
};

class DeferredTaskDelay : public DeferredTask,
                          public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(DeferredTaskDelay, RunsOnTheMainThreadOnceItsDelayHasPassed) {
    auto delay = GetParam();
    int runs = 0;
    bool onMainThread = false;
    // The work captures locals by reference, so it must have run before the test returns; the time
    // advanced below sees to that.
    Trovehold::StartDeferredTask(delay, [&] {
        ++runs;
        onMainThread = w.world.OnMainThread();
    });
    EXPECT_EQ(w.world.PendingTimers(), 1u) << "the game knows of the wait before the thread runs";

    // Stops one millisecond short to pin the boundary. For the 1ms case this advances by nothing,
    // and the work must still not have run.
    w.world.AdvanceTime(delay - 1ms);
    EXPECT_EQ(runs, 0);
    w.world.AdvanceTime(1ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(w.world.PendingTimers(), 0u);
    // A further full delay passes to show that the task does not repeat.
    w.world.AdvanceTime(delay);
    EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Delays, DeferredTaskDelay, ::testing::Values(1ms, 200ms, 1200ms, 3000ms));

// Started as 3000, 200, 1200 and 200 ms, so the order of starting differs from the order due. Both
// 200 ms tasks push 1, which leaves their order among themselves open.
TEST_F(DeferredTask, OverlappingTasksEachRunOnceInTheOrderTheirTimeComes) {
    std::vector<int> order;
    Trovehold::StartDeferredTask(3000ms, [&] { order.push_back(3); });
    Trovehold::StartDeferredTask(200ms, [&] { order.push_back(1); });
    Trovehold::StartDeferredTask(1200ms, [&] { order.push_back(2); });
    Trovehold::StartDeferredTask(200ms, [&] { order.push_back(1); });
    EXPECT_EQ(w.world.PendingTimers(), 4u);
    w.world.AdvanceTime(5000ms);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 3}));
}

TEST_F(DeferredTask, WorkThatTouchesTheGameDoesSoOnTheMainThread) {
    auto* gem = w.Artifact("Gem");
    auto* chest = w.Chest(w.outdoors);
    // The simulated world counts game calls made off the main thread, so work done on the waiting
    // thread would show in the counter below.
    Trovehold::StartDeferredTask(200ms, [&] { chest->AddObjectToContainer(gem, nullptr, 1, nullptr); });
    w.world.AdvanceTime(200ms);
    EXPECT_EQ(w.world.CountOf(chest, gem), 1);
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

#ifdef __GLIBC__
// Makes every new thread ask for more stack than any address space holds.
class NoNewThreads {
public:
    // Changes the default attributes of the whole process, which apply to threads started without
    // attributes of their own. The old defaults are read first so that the destructor can put them
    // back.
    NoNewThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::numeric_limits<std::size_t>::max() / 2);
        // Returns 0 on success. The result is kept so that the test can stop where the setting is
        // refused, since threads would then start as usual.
        ok_ = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        // Without this, threads started later in the same process would fail too.
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool Ok() const { return ok_; }

private:
    pthread_attr_t saved_;
    bool ok_ = false;
};

TEST_F(DeferredTask, WithoutAThreadTheWorkIsHandedToTheMainThreadAtOnce) {
    bool ran = false;
    {
        // The inner scope limits the failure to this one start; the defaults are back before the
        // checks below.
        NoNewThreads noThreads;
        ASSERT_TRUE(noThreads.Ok());
        Trovehold::StartDeferredTask(1200ms, [&] { ran = w.world.OnMainThread(); });
    }
    EXPECT_EQ(w.world.PendingTimers(), 0u) << "no wait is left behind";
    EXPECT_FALSE(ran) << "queued, not run on the caller's stack";
    // Running the queued tasks is enough. The clock is not advanced, so the 1200 ms are not waited
    // for.
    w.world.RunTasks();
    EXPECT_TRUE(ran);
    EXPECT_THAT(w.sandbox.LogLines(), ::testing::Contains(::testing::StartsWith(
                                          "[warning] Failed to start a deferred task thread (")));
}
#endif

// Without the script extender's task facility there is no main thread to hand
// the work to; it runs where it waited.
TEST(DeferredTaskWithoutHost, RunsOnTheWaitingThreadAfterTheDelay) {
    // A bare world without the plug-in started, hence no task facility.
    sim::World world;
    bool ran = false;
    // Starts as true so that the false expected at the end can only come from the task itself.
    bool onMainThread = true;
    Trovehold::StartDeferredTask(200ms, [&] {
        ran = true;
        onMainThread = world.OnMainThread();
    });
    world.AdvanceTime(199ms);
    EXPECT_FALSE(ran);
    // The plain bools are read right after this call, so the test relies on it not returning until
    // the waiting thread has done the work.
    world.AdvanceTime(1ms);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(onMainThread);
}

} // namespace
