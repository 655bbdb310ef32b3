#pragma once
// A real installation the tool reads plug-in files from: a Data folder, the
// game's folder (its Plugins.txt and INIs found where the game finds them, in
// the user's folders or in the game's Proton prefix), or a Mod Organizer 2
// instance (its profile's lists, and its mods laid over the game's Data
// folder as MO2's virtual file system shows them).

#include "plugins/DataFolder.h"
#include "plugins/LoadOrder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct InstallationRequest {
    enum class Kind { Data, Game, ModOrganizer };
    Kind kind = Kind::Data;
    std::filesystem::path path; // the Data folder, the game's folder or the instance
    std::string profile;        // of the instance; default: its selected one
    // Given: used in place of what would be found.
    std::optional<std::filesystem::path> pluginsFile, iniFile;
};

struct Installation {
    std::shared_ptr<const plugins::DataFolder> data;
    plugins::LoadOrder order;
    std::vector<std::string> archives; // the archives the game loads, in order
    std::string language = "English";  // the INI's sLanguage, when it has one
    std::vector<std::string> used;     // what was read, and where, for the tool to print
};

// Throws plugins::FileError naming what cannot be read.
Installation OpenInstallation(const InstallationRequest& request);

} // namespace sim
