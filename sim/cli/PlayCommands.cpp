#include "cli/Commands.h"

#include "platform/Process.h"
#include "report/Report.h"
#include "scenario/Scenario.h"
#include "session/Sandbox.h"
#include "session/Session.h"

#include "DemoScenario.h"

#include <algorithm>
#include <iostream>

namespace sim::cli {

namespace {

// Several scenarios: each in a process of its own, since the plug-in keeps
// its state once per process as it does in the game; then one summary line.
int PlayEach(const PlayOptions& o, const Tool& tool) {
    int worst = kPassed;
    std::size_t failed = 0;
    for (auto& f : o.files) {
        std::vector<std::string> arguments{"run", f};
        if (!o.plugin.empty())
            arguments.insert(arguments.end(), {"--plugin", std::filesystem::absolute(o.plugin).string()});
        for (auto [on, flag] : {std::pair{o.followLog, "--log"}, std::pair{o.json, "--json"},
                                std::pair{o.audit, "--audit"}, std::pair{o.keep, "--keep"}})
            if (on)
                arguments.push_back(flag);
        if (!o.folder.empty())
            arguments.insert(
                arguments.end(),
                {"--dir", (std::filesystem::absolute(o.folder) / std::filesystem::path(f).stem()).string()});
        std::cout.flush();
        int code = platform::RunAndWait(tool.self, arguments);
        failed += code != kPassed;
        worst = std::max(worst, code);
    }
    // JSON readers get one document a line on standard output.
    (o.json ? std::cerr : std::cout) << o.files.size() << " scenarios, " << failed << " failed\n";
    return worst;
}

// A fresh folder goes at the end however the run ends, so the run plays in a
// process of its own and this one removes the folder after it.
int PlayInFreshFolder(const Tool& tool) {
    std::filesystem::path sandbox;
    try {
        sandbox = Sandbox::Make(std::nullopt).Root();
    } catch (const std::exception& e) {
        std::cerr << "trovehold-sim: " << e.what() << "\n";
        return kCannotRun;
    }
    auto arguments = tool.arguments;
    arguments.insert(arguments.end(), {"--dir", sandbox.string(), "--fresh-folder"});
    return platform::RunThenRemove(tool.self, arguments, sandbox);
}

int PlayOne(const scenario::Scenario& scenario, const PlayOptions& o, const Tool& tool) {
    SessionOptions options;
    options.plugin = o.plugin.empty() ? tool.self.parent_path() / TROVEHOLD_PLUGIN_FILE
                                      : std::filesystem::absolute(o.plugin);
    if (!o.folder.empty())
        options.folder = o.folder;
    options.followLog = o.followLog;
    options.audit = o.audit;
    options.tool = tool.self;
    try {
        Session session(scenario, options);
        auto report = MakeReport(std::cout, {o.json, o.followLog, !o.freshFolder});
        auto failures = session.Run(*report);
        if (o.json)
            for (auto& f : failures)
                std::cerr << scenario.file << (f.line ? ":" + std::to_string(f.line) : std::string()) << ": "
                          << f.message << "\n";
        return failures.empty() ? kPassed : kFailed;
    } catch (const std::exception& e) {
        std::cerr << "trovehold-sim: " << e.what() << "\n";
        return kCannotRun;
    }
}

} // namespace

int Play(const PlayOptions& o, bool demo, const Tool& tool) {
    if (!demo && o.files.size() > 1)
        return PlayEach(o, tool);
    if (o.folder.empty() && !o.keep)
        return PlayInFreshFolder(tool);
    scenario::Scenario scenario;
    try {
        scenario = demo ? scenario::Parse(kDemoScenario, "demo.toml") : scenario::ParseFile(o.files.front());
    } catch (const scenario::Error& e) {
        return BadScenario(e, o.json);
    }
    return PlayOne(scenario, o, tool);
}

int BadScenario(const scenario::Error& e, bool json) {
    std::cerr << e.file << (e.line ? ":" + std::to_string(e.line) : "") << ": error: " << e.message << "\n";
    if (json)
        WriteJsonScenarioError(std::cout, e.file, e.line, e.message);
    return kBadInput;
}

int StartOnly(const StartOptions& o) {
    try {
        auto scenario = scenario::ParseFile(o.file);
        SessionOptions options;
        options.plugin = std::filesystem::absolute(o.plugin);
        options.folder = o.folder;
        options.startOnly = true;
        Session session(scenario, options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return platform::kStartFailedExitCode;
    }
    return kPassed;
}

} // namespace sim::cli
