// trovehold-sim: plays scenarios of the simulated game against the plug-in.

#include "Report.h"
#include "Scenario.h"
#include "Session.h"

#include "DemoScenario.h"

#include <CLI/CLI.hpp>

#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;
constexpr int kCannotRun = 3;

std::filesystem::path ExecutablePath(const char* argv0) {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH]{};
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return std::filesystem::path(std::wstring(buffer, length));
#else
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self;
#endif
    return std::filesystem::absolute(argv0);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Plays a scenario of the simulated game against the Trovehold plug-in: the plug-in is loaded\n"
        "as the script extender loads it, and every step shows what it changed in the mod's lists\n"
        "and storage containers."};
    app.require_subcommand(1);
    app.footer("Exit codes: 0 every expectation met, 1 an expectation or step failed, 2 bad scenario or\n"
               "command line, 3 the plug-in or the sandbox could not be set up.\n"
               "The scenario format and the examples: examples/README.md in the source tree.");

    std::string file, plugin, folder;
    bool followLog = false, json = false;
    auto common = [&](CLI::App* command) {
        command->add_option("--plugin", plugin,
                            "the plug-in library to load (default: " TROVEHOLD_PLUGIN_FILE
                            " next to this tool)");
        command->add_flag("--log", followLog, "show the plug-in's log lines under the step that wrote them");
        command->add_flag("--json", json, "write the run as one JSON document instead");
        command->add_option("--dir", folder,
                            "the folder to play in: its Documents folder gets the log, and it holds\n"
                            "Data/SKSE/Plugins/Trovehold.ini (default: a fresh folder under the system's\n"
                            "temporary folder, kept so that the log can be read)");
    };
    auto* run = app.add_subcommand("run", "play a scenario file (TOML)");
    run->add_option("file", file, "the scenario file")->required();
    common(run);
    auto* demo = app.add_subcommand("demo", "play the built-in scenario (examples/demo.toml)");
    common(demo);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kPassed : kBadInput;
    }

    sim::scenario::Scenario scenario;
    try {
        scenario =
            run->parsed() ? sim::scenario::ParseFile(file) : sim::scenario::Parse(kDemoScenario, "demo.toml");
    } catch (const sim::scenario::Error& e) {
        std::cerr << e.file << (e.line ? ":" + std::to_string(e.line) : "") << ": error: " << e.message
                  << "\n";
        return kBadInput;
    }

    sim::SessionOptions options;
    options.plugin = plugin.empty() ? ExecutablePath(argv[0]).parent_path() / TROVEHOLD_PLUGIN_FILE
                                    : std::filesystem::absolute(plugin);
    if (!folder.empty())
        options.folder = folder;
    options.followLog = followLog;
    try {
        sim::Session session(scenario, options);
        auto report = sim::MakeReport(std::cout, {json, followLog});
        auto failures = session.Run(*report);
        if (json)
            for (auto& f : failures)
                std::cerr << scenario.file << ":" << f.line << ": " << f.message << "\n";
        return failures.empty() ? kPassed : kFailed;
    } catch (const std::exception& e) {
        std::cerr << "trovehold-sim: " << e.what() << "\n";
        return kCannotRun;
    }
}
