#pragma once
// A Mod Organizer 2 instance as MO2 reads it: ModOrganizer.ini (the game's
// path, the instance's folders), and a profile's modlist.txt, plugins.txt and
// INIs. The Data folder the game sees is the game's own with each enabled mod
// laid over it in priority order, overwrite/ over all.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ModOrganizerProfile {
    std::filesystem::path gameDir;
    // The game's Data folder, the enabled mods from the lowest priority up, overwrite/.
    std::vector<std::filesystem::path> layers;
    std::optional<std::filesystem::path> pluginsFile, iniFile; // the profile's own
    std::vector<std::string> notes;                            // mods it names that are not there
    std::string used;                                          // what was read, for the tool to print
};

// `profile` empty: the instance's selected one. Throws plugins::FileError
// naming what is missing or cannot be read.
ModOrganizerProfile ReadModOrganizer(const std::filesystem::path& instance, const std::string& profile);

} // namespace sim
