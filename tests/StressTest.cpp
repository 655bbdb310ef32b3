// Deferred work piling up: hundreds of tasks in flight (display-case menus
// closing, artifacts activated, the team changing) while events keep arriving
// and the player walks between homes.
//
// A task works on the game as it is when its time comes: a sync mirrors the
// home the player is in then, a team rescan takes the followers of then. So
// the lists right after a session depend on when its tasks ran, and only what
// the plug-in recomputes from the world is the same however they ran: each
// home's storage once synchronised, and the lists once rescanned. Sessions are
// compared there, after every home has been synchronised and the three lists
// rescanned; no one but the plug-in's storages may have seen an inventory
// change, which the per-step invariants check on the way.

#include "Forked.h"
#include "SessionWorld.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;
using support::Op;

const std::vector<support::Weighted> kMix = {
    {Op::OpenCase, 12},  {Op::CloseMenu, 14}, {Op::ActivateArtifact, 14},
    {Op::TeamChange, 8}, {Op::Enter, 6},      {Op::Move, 14},
    {Op::PickUp, 6},     {Op::Drop, 8},       {Op::Activate, 4},
    {Op::OpenMenu, 4},   {Op::Relocate, 3},   {Op::Consume, 1},
    {Op::Restock, 2},
};

constexpr std::size_t kSteps = support::kSanitized ? 2000 : 4000;

enum class Clock {
    AtTheEnd,      // every task waits until the session is over
    AfterEachStep, // each step's tasks run before the next step
    InSmallSteps,  // tasks end here and there while others wait
};

const char* ClockName(Clock clock) {
    switch (clock) {
    case Clock::AtTheEnd:
        return "time advanced only at the end";
    case Clock::AfterEachStep:
        return "tasks run after each step";
    case Clock::InSmallSteps:
        return "time advanced a little after each step";
    }
    return "?";
}

struct Run {
    support::ChildOutcome outcome;
    std::size_t peak = 0;
    std::string state;
};

Run Play(std::uint32_t seed, Clock clock) {
    Run run;
    run.outcome = support::RunInChild([&](const std::function<void(const std::string&)>& report) {
        support::SessionWorld session;
        std::mt19937 time(seed ^ 0x5eedu);
        for (auto& step : support::MakeSteps(seed, kSteps, kMix)) {
            auto what = session.Play(step);
            if (clock == Clock::AfterEachStep)
                session.Drain();
            else if (clock == Clock::InSmallSteps)
                session.w.world.AdvanceTime(std::chrono::milliseconds(support::Below(time, 400)));
            if (auto violation = session.Check()) {
                report(violation->invariant + "\n" + violation->detail + "\nat: " + what + "\n");
                session.Drain();
                return 1;
            }
        }
        auto peak = session.w.world.PeakPendingTimers();
        auto state = session.SettledState();
        if (auto violation = session.Check()) {
            report(violation->invariant + "\n" + violation->detail + "\nafter the session\n");
            return 1;
        }
        report(fmt::format("{}\n{}", peak, state));
        return 0;
    });
    if (run.outcome.passed) {
        std::istringstream in(run.outcome.report);
        in >> run.peak;
        run.state = run.outcome.report.substr(run.outcome.report.find('\n') + 1);
    }
    return run;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string lx, ly;
    while (true) {
        bool gx = static_cast<bool>(std::getline(x, lx));
        bool gy = static_cast<bool>(std::getline(y, ly));
        if (!gx && !gy)
            return "(none)";
        if (!gx || !gy || lx != ly)
            return "\n  " + (gx ? lx : "(end)") + "\n  " + (gy ? ly : "(end)");
    }
}

class DeferredStress : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(DeferredStress, PiledUpTasksEndAsTasksRunOneByOne) {
    if (!support::RunsInFreshProcesses())
        GTEST_SKIP() << "three sessions need three fresh processes";
    const auto seed = GetParam();
    auto oneByOne = Play(seed, Clock::AfterEachStep);
    ASSERT_TRUE(oneByOne.outcome.passed)
        << ClockName(Clock::AfterEachStep) << ": " << oneByOne.outcome.report;
    for (auto clock : {Clock::AtTheEnd, Clock::InSmallSteps}) {
        auto run = Play(seed, clock);
        ASSERT_TRUE(run.outcome.passed) << ClockName(clock) << ": " << run.outcome.report;
        EXPECT_EQ(run.state, oneByOne.state)
            << ClockName(clock)
            << " ends elsewhere; first difference:" << FirstDifference(run.state, oneByOne.state);
        if (clock == Clock::AtTheEnd) {
            EXPECT_GE(run.peak, 100u) << "the session was meant to pile tasks up";
            fmt::print("seed {}: {} tasks in flight at the peak\n", seed, run.peak);
            RecordProperty("peak_tasks_in_flight", static_cast<int>(run.peak));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DeferredStress, ::testing::Values(11u, 12u, 13u));

} // namespace
