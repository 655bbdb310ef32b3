#pragma once
// Where the game keeps what is not in its folder: Plugins.txt in the user's
// local application data, Skyrim.ini in Documents/My Games; on Linux the same
// folders inside the game's Proton prefix.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Plugins.txt and Skyrim.ini of a game folder's edition (SE's stores, or VR),
// the first found of each; every place looked at is named in `searched`.
struct UserFiles {
    std::optional<std::filesystem::path> pluginsFile, iniFile;
    std::vector<std::string> searched;
};
UserFiles FindUserFiles(const std::filesystem::path& gameDir);

// The game folder's Data folder, whatever its letter case. Throws
// plugins::FileError when there is none.
std::filesystem::path DataOf(const std::filesystem::path& gameDir);

// A small text file whole (a list, an INI). Throws plugins::FileError naming it.
std::string ReadSmallText(const std::filesystem::path& path);

} // namespace sim
