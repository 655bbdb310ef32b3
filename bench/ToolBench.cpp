// The tool's cost per step: a session of trovehold-sim playing moves of
// artifacts in a world of many, with the lists holding them all, and its text
// report written to nowhere. A step should cost what it changed, so the steps
// per second at 1,000 and at 20,000 artifacts stay close. Its own process for
// each size: the plug-in keeps its state once per process.
//
//   trovehold-tool-bench [--artifacts=N] [benchmark flags]

#include "Flags.h"
#include "Report.h"
#include "Scenario.h"
#include "Session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>

namespace {

std::size_t artifacts = 1000;
constexpr std::size_t kMoves = 4000;

constexpr std::size_t kPerChest = 100;

// The artifacts in chests of 100, all of them in the list of those not found
// yet; then the player takes one out of the first chest and puts it back, two
// steps a move. The chests stay small, so that what grows is the lists.
std::string Scenario() {
    std::string text = "[world]\nfiles = [\"Skyrim.esm\", \"Update.esm\", \"Trovehold.esp\", \"Bench.esp\"]\n"
                       "[world.forms]\nchestBase = { type = \"container\" }\n";
    std::string chests;
    for (std::size_t i = 0; i < artifacts; ++i) {
        auto name = "gem" + std::to_string(i);
        text += name + " = { type = \"misc\", name = \"Gem " + std::to_string(i) +
                "\", keywords = [\"includeKeyword\"] }\n";
        if (i % kPerChest == 0)
            chests += (i ? " } }\nchest" : "chest") + std::to_string(i / kPerChest) +
                      " = { base = \"chestBase\", cell = \"camp\", inventory = { ";
        chests += (i % kPerChest ? ", " : "") + name + " = 1";
    }
    text +=
        "[world.cells]\ncamp = {}\n[world.references]\n" + chests + " } }\n[world.player]\ncell = \"camp\"\n";
    text += "[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"newgame\"\n[[step]]\ncall = "
            "\"RescanNewArtifacts\"\n";
    for (std::size_t i = 0; i < kMoves / 2; ++i) {
        auto name = "gem" + std::to_string(i % kPerChest);
        text += "[[step]]\nmove = \"" + name + "\"\nfrom = \"chest0\"\nto = \"player\"\n";
        text += "[[step]]\nmove = \"" + name + "\"\nfrom = \"player\"\nto = \"chest0\"\n";
    }
    return text;
}

// Output that goes nowhere, formatted all the same.
class Nowhere : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The report, with the time each step ended.
class Timed final : public sim::Observer {
public:
    explicit Timed(std::ostream& out) : report_(sim::MakeReport(out, {})) {}
    void Started(const sim::RunInfo& info) override { report_->Started(info); }
    void Stepped(const sim::StepRecord& record) override {
        report_->Stepped(record);
        ended.push_back(std::chrono::steady_clock::now());
        inGame.push_back(record.inGame);
    }
    void Finished(const sim::RunInfo& info, const sim::FinalState& state) override {
        report_->Finished(info, state);
        failures = state.failures.size();
    }
    std::vector<std::chrono::steady_clock::time_point> ended;
    std::vector<std::chrono::nanoseconds> inGame;
    std::size_t failures = 0;

private:
    std::unique_ptr<sim::Observer> report_;
};

void Steps(benchmark::State& state) {
    auto scenario = sim::scenario::Parse(Scenario(), "bench.toml");
    auto folder = std::filesystem::temp_directory_path() / "trovehold-tool-bench";
    std::filesystem::remove_all(folder);
    double seconds = 0, gameSeconds = 0;
    for (auto _ : state) {
        sim::SessionOptions options;
        options.plugin = TROVEHOLD_PLUGIN_PATH;
        options.folder = folder;
        sim::Session session(scenario, options);
        Nowhere nowhere;
        std::ostream out(&nowhere);
        Timed timed(out);
        session.Run(timed);
        if (timed.failures || timed.ended.size() != kMoves + 3) {
            state.SkipWithError("the session failed");
            break;
        }
        // From the end of the rescan to the end of the last move; the tool's
        // own share is what the game and the plug-in did not take.
        seconds = std::chrono::duration<double>(timed.ended.back() - timed.ended[2]).count();
        std::chrono::nanoseconds game{0};
        for (std::size_t i = 3; i < timed.inGame.size(); ++i)
            game += timed.inGame[i];
        gameSeconds = std::chrono::duration<double>(game).count();
        state.SetIterationTime(seconds);
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(folder);
    state.counters["artifacts"] = static_cast<double>(artifacts);
    state.counters["steps"] = static_cast<double>(kMoves);
    state.counters["stepsPerSecond"] = seconds > 0 ? static_cast<double>(kMoves) / seconds : 0;
    auto own = seconds - gameSeconds;
    state.counters["toolStepsPerSecond"] = own > 0 ? static_cast<double>(kMoves) / own : 0;
    state.counters["gameShare"] = seconds > 0 ? gameSeconds / seconds : 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App flags("A session of the tool over a generated world");
    flags.add_option("--artifacts", artifacts, "artifacts in the world");
    if (auto exit = bench::ParseOwnFlags(flags, argc, argv))
        return *exit;
    // One session per process: one iteration, timed by the steps alone.
    benchmark::RegisterBenchmark("Tool/Steps", Steps)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("artifacts", std::to_string(artifacts));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
