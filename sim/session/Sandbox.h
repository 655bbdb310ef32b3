#pragma once
// The folder a session plays in: its Documents folder takes the plug-in's log,
// and it is the working directory, so the settings file lies in its Data
// folder. The user's own folders are never touched unless named.

#include <SKSE/SKSE.h>

#include "game/World.h"

#include <filesystem>
#include <optional>

namespace sim {

class Sandbox {
public:
    // The given folder (made when missing), or a fresh one under the system's
    // temporary folder. Throws std::runtime_error when it cannot be made.
    static Sandbox Make(const std::optional<std::filesystem::path>& folder);

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Documents() const { return root_ / "Documents"; }
    std::filesystem::path SettingsFile() const { return root_ / "Data/SKSE/Plugins/Trovehold.ini"; }
    // Where the plug-in writes its log for that edition.
    std::filesystem::path LogFile(sim::Edition edition) const;
    // The log the plug-in actually wrote, if it is elsewhere under Documents.
    std::filesystem::path FindLog(sim::Edition edition) const;

    // Puts a folder where the settings file goes, so that a file is there
    // but cannot be read; a file already there is removed.
    void BlockSettingsFile() const;

    // Makes this folder the working directory and the Documents folder of
    // the process, for the plug-in loaded after it.
    void Enter() const;

private:
    explicit Sandbox(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

} // namespace sim
