#pragma once
// Runs of other processes, each waited for: the plug-in may end the game
// process as it starts, so such a start runs in a process of its own and the
// tool lives on to tell how it ended; a run in a fresh folder of the tool's
// own plays in a child process, so that the folder goes however the run ends.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sim::platform {

// The exit code of a start apart that failed for the tool's own reasons.
inline constexpr int kStartFailedExitCode = 97;
// The tool's exit code for a run that could not be made or did not exit.
inline constexpr int kCannotRunExitCode = 3;

struct EndedProcess {
    int code = 0;
    std::string output; // standard output and error together
};

// Runs a start in a process of its own and waits for its end: on POSIX a copy
// of this process runs `start`; on Windows `tool` runs again with `arguments`,
// which must do the same start. Its output goes through `outputFile`, which
// is removed. Throws std::runtime_error when no process can be made.
EndedProcess RunStartApart(const std::function<void()>& start, const std::filesystem::path& tool,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputFile);

// Runs `tool` with `arguments` and waits for it, forwarding an interrupt,
// termination or hang-up to it; then removes `folder`. Returns the tool's
// exit code. When the tool died of a signal, this process then dies of the
// same one, so that whoever started it sees how the run ended.
int RunThenRemove(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder);
// Runs `tool` with `arguments` and waits for it, no shell involved; its exit
// code, or kCannotRunExitCode when it could not be run or did not exit.
int RunAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments);

// Shared by both systems' runs.
std::string ReadAndRemove(const std::filesystem::path& file);
// Removes the folder, telling on standard error when it stays.
void RemoveFolder(const std::filesystem::path& folder);

} // namespace sim::platform
