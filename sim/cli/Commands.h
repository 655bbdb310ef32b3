#pragma once
// The tool's commands, each what one subcommand of the command line runs, and
// the options they take. Every command returns the tool's exit code.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace sim::scenario {
class Error;
}

namespace sim::cli {

inline constexpr int kPassed = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadInput = 2;
inline constexpr int kCannotRun = 3;

// run and demo.
struct PlayOptions {
    std::vector<std::string> files;
    std::string plugin, folder;
    bool followLog = false, json = false, keep = false, audit = false;
    bool freshFolder = false; // the folder is the fresh one of the process that started this one
};

// why and registry.
struct ExplainOptions {
    std::string file, form;
    std::string data, game, mo2, profile, plugins, ini, language, missingStrings = "error";
    std::string page;
    bool json = false, dump = false, distributed = false, undistributed = false;
};

// start-only: the start of a scenario that ends the game, for a tool that waits for it.
struct StartOptions {
    std::string file, folder, plugin;
};

// What a command needs of the running tool.
struct Tool {
    std::filesystem::path self;         // its own file, to run it again
    std::vector<std::string> arguments; // as it was started, without its name
};

void AddPlayOptions(CLI::App& command, PlayOptions& options);
void AddExplainOptions(CLI::App& command, ExplainOptions& options);

// Plays one scenario (the built-in one for demo), or several, each in a
// process of its own.
int Play(const PlayOptions& options, bool demo, const Tool& tool);
// Answers why (with a form) or registry, on a scenario or a real installation.
int Explain(ExplainOptions options, bool why);
int StartOnly(const StartOptions& options);

// A scenario that cannot be read, told with its file and line (and with
// --json as the error object too); the exit code for it.
int BadScenario(const scenario::Error& error, bool json);

} // namespace sim::cli
