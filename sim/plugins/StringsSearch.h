#pragma once
// A localized plug-in's string tables where the game finds them: loose files
// in the Data folder's Strings/ first, whatever their letter case; then the
// archives the game has loaded, the one loaded last first.

#include "plugins/Archive.h"
#include "plugins/DataFolder.h"
#include "plugins/PluginFile.h"
#include "plugins/Strings.h"

#include <optional>
#include <string>
#include <vector>

namespace sim::plugins {

// The [Archive] lists of the game's INI: sResourceArchiveList and
// sResourceArchiveList2, from the user's Skyrim.ini, else from the game
// folder's Skyrim_Default.ini, else the game's own defaults.
struct ArchiveLists {
    std::vector<std::string> names; // in the order the game loads them
    std::string from;               // where each list came from, for the tool to print
};
ArchiveLists ReadArchiveLists(const std::optional<std::filesystem::path>& userIni,
                              const std::optional<std::filesystem::path>& defaultIni);

// The archives the game loads, in order: the INI's lists, then the archives
// named after each plug-in of the load order ("<name>.bsa",
// "<name> - Textures.bsa"), in load order; each once, at its first place.
std::vector<std::string> LoadedArchives(const std::vector<std::string>& iniArchives,
                                        const std::vector<std::filesystem::path>& loadOrder);

class StringsSearch {
public:
    StringsSearch(const DataFolder& data, std::vector<std::string> archives, Diagnostics& diagnostics);

    // The tables found, each with its source. Throws FileError when a table
    // found does not hold together, and NoLz4Error for an archive this build
    // cannot read; an archive that is broken is warned of once and skipped.
    PluginStrings Open(const std::string& plugin, const std::string& language);
    // Every place searched for the plug-in's tables, for the message of one not found.
    std::string Searched() const;

private:
    struct Loaded {
        std::string name;
        std::optional<std::filesystem::path> path;
        std::optional<Archive> archive;
        bool opened = false, broken = false;
    };
    Archive* ArchiveAt(std::size_t index);

    const DataFolder& data_;
    Diagnostics& diagnostics_;
    std::vector<Loaded> archives_;
};

} // namespace sim::plugins
