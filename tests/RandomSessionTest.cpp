// Long sessions of random play against the plug-in, each in a process of its
// own, checked after every step against what must hold whatever the order of
// play. A failing session is cut down to the shortest list of its steps that
// still fails the same way.

#include "Forked.h"
#include "SessionWorld.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>
#include <sstream>

namespace {

using support::Step;

constexpr std::size_t kSteps = 4000;

std::string Failure(const support::Violation& v, const std::vector<std::string>& played) {
    std::string text = v.invariant + "\n" + v.detail + "\n";
    for (auto& line : played)
        text += line + "\n";
    return text;
}

// Plays the chosen steps from a fresh start. The report is the violated
// invariant, its detail and every step played; or the counts when all held.
support::ChildOutcome PlayInChild(const std::vector<Step>& steps, const std::vector<std::size_t>& chosen,
                                  bool quiet) {
    return support::RunInChild(
        [&](const std::function<void(const std::string&)>& report) {
            support::SessionWorld session;
            std::vector<std::string> played;
            std::size_t acted = 0;
            for (auto i : chosen) {
                auto what = session.Play(steps[i]);
                acted += what.starts_with("-") ? 0 : 1;
                played.push_back(fmt::format("{:>5} {:<16} {}", i, support::OpName(steps[i].op), what));
                if (auto violation = session.Check()) {
                    report(Failure(*violation, played));
                    try {
                        session.Drain(); // no thread may wait on a world that is gone
                    } catch (const std::exception&) {
                    }
                    return 1;
                }
            }
            session.Drain();
            if (auto violation = session.Check()) {
                played.push_back("      (all deferred tasks run)");
                report(Failure(*violation, played));
                return 1;
            }
            std::string counts = fmt::format("{} {}\n", chosen.size(), acted);
            for (auto& [name, n] : session.occasionalChecks)
                counts += fmt::format("{} {}\n", name, n);
            report(counts);
            return 0;
        },
        quiet);
}

class RandomSession : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomSession, InvariantsHoldAfterEveryStep) {
    const auto seed = GetParam();
    const auto steps = support::MakeSteps(seed, kSteps, support::kEveryMove);
    std::vector<std::size_t> all(steps.size());
    std::iota(all.begin(), all.end(), 0);

    auto outcome = PlayInChild(steps, all, false);
    if (outcome.passed) {
        std::size_t checked = 0, acted = 0;
        std::istringstream(outcome.report) >> checked >> acted;
        fmt::print("seed {}: {} steps checked, {} of them acted; also checked:\n{}", seed, checked, acted,
                   outcome.report.substr(outcome.report.find('\n') + 1));
        RecordProperty("steps_checked", static_cast<int>(checked));
        return;
    }

    // Steps after the failing one play no part.
    std::vector<std::size_t> prefix = all;
    auto lastLine = outcome.report.substr(outcome.report.rfind('\n', outcome.report.size() - 2) + 1);
    if (std::size_t failedAt = 0; (std::istringstream(lastLine) >> failedAt) && failedAt < steps.size())
        prefix.resize(failedAt + 1);
    if (!support::RunsInFreshProcesses()) {
        ADD_FAILURE() << "seed " << seed << " fails: " << outcome.signature << "\n" << outcome.report;
        return;
    }
    auto pick = [&](const std::vector<std::size_t>& positions) {
        std::vector<std::size_t> chosen;
        for (auto p : positions)
            chosen.push_back(prefix[p]);
        return chosen;
    };
    auto minimal = support::ShrinkFailure(prefix.size(), [&](const std::vector<std::size_t>& positions) {
        auto o = PlayInChild(steps, pick(positions), true);
        return !o.passed && o.signature == outcome.signature;
    });
    auto shortest = PlayInChild(steps, pick(minimal), false);
    ADD_FAILURE() << "seed " << seed << " fails: " << outcome.signature << "\n"
                  << "shortest failing list, " << minimal.size() << " of " << prefix.size() << " steps"
                  << (shortest.signature == outcome.signature ? "" : " (fails differently when replayed)")
                  << ":\n"
                  << shortest.report;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSession,
                         ::testing::Range<std::uint32_t>(1, support::kSanitized ? 7 : 17));

} // namespace
