#pragma once
// The benchmark programs' own flags, read by CLI11; Google Benchmark's flags
// are left in place for it.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace bench {

// Parses `app`'s flags and leaves in argc and argv what it does not know.
// Returns the exit code for --help or a bad flag, or none to go on.
inline std::optional<int> ParseOwnFlags(CLI::App& app, int& argc, char** argv) {
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    // The rest outlives main's use of argv.
    static std::vector<std::string> rest;
    rest = app.remaining();
    argc = 1;
    for (auto& arg : rest)
        argv[argc++] = arg.data();
    return std::nullopt;
}

} // namespace bench
