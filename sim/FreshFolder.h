#pragma once
// A run in a fresh folder of the tool's own: the folder must go at the end
// however the run ends (an interrupt, a termination, a plug-in that ends the
// process, a crash), so the run plays in a process of its own and this one
// removes the folder once that process has ended.

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// Runs `tool` with `arguments` and waits for it, forwarding an interrupt,
// termination or hang-up to it; then removes `folder`. Returns the tool's
// exit code. When the tool died of a signal, this process then dies of the
// same one, so that whoever started it sees how the run ended.
int RunThenRemove(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder);
// Runs `tool` with `arguments` and waits for it, no shell involved; its exit
// code, or 3 when it could not be run or did not exit.
int RunAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments);

} // namespace sim
