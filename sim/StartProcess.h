#pragma once
// The plug-in may end the game process as it starts. Such a start runs in a
// process of its own, so that the tool lives on to tell how it ended.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// The exit code of a start apart that failed for the tool's own reasons.
inline constexpr int kStartFailedExitCode = 97;

struct EndedProcess {
    int code = 0;
    std::string output; // standard output and error together
};

// Runs a start in a process of its own and waits for its end: on POSIX a copy
// of this process runs `start`; on Windows `tool` runs again with `arguments`,
// which must do the same start. Throws std::runtime_error when no process can
// be made.
EndedProcess RunStartApart(const std::function<void()>& start, const std::filesystem::path& tool,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputFile);

} // namespace sim
