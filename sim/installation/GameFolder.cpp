#ifdef _WIN32
// The shell's folder API needs the window API's types, which other files keep out.
#undef NOUSER
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#endif

#include "installation/GameFolder.h"

#include "platform/TextFile.h"
#include "plugins/MappedFile.h"

namespace sim {

namespace {

using plugins::FindFolder;
using plugins::FindInFolder;
using plugins::PathOf;
using plugins::PathText;

// The folder names of the user's files, local application data and My Games
// alike, by store, as libloadorder's game_settings.rs (appdata_folder_name,
// my_games_folder_name) has them for Skyrim SE and VR.
const char* const kEditionFolders[] = {"Skyrim Special Edition", "Skyrim Special Edition GOG",
                                       "Skyrim Special Edition EPIC", "Skyrim Special Edition MS"};
constexpr const char* kVRFolder = "Skyrim VR";
// Steam's app IDs, which name the Proton prefixes under steamapps/compatdata.
constexpr const char* kSEAppID = "489830";
constexpr const char* kVRAppID = "611670";

struct UserRoots {
    std::vector<std::filesystem::path> localAppData, documents;
};

// Where the game's user folders are: the user's own on Windows; on Linux,
// inside the Proton prefix Steam keeps beside the game's folder
// (steamapps/common/<game> and steamapps/compatdata/<app ID>/pfx), as the
// Windows user Proton makes, steamuser.
UserRoots RootsFor(const std::filesystem::path& gameDir, bool vr) {
    UserRoots roots;
#ifdef _WIN32
    auto known = [](REFKNOWNFOLDERID id) -> std::optional<std::filesystem::path> {
        PWSTR path = nullptr;
        std::optional<std::filesystem::path> out;
        if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
            out = std::filesystem::path(path);
        CoTaskMemFree(path);
        return out;
    };
    if (auto local = known(FOLDERID_LocalAppData))
        roots.localAppData.push_back(*local);
    if (auto documents = known(FOLDERID_Documents))
        roots.documents.push_back(*documents);
#endif
    auto game = std::filesystem::absolute(gameDir).lexically_normal();
    if (!game.has_filename())
        game = game.parent_path();
    auto common = game.parent_path();
    auto steamapps = common.parent_path();
    if (plugins::SameName(PathText(common.filename()), "common")) {
        auto user =
            steamapps / "compatdata" / (vr ? kVRAppID : kSEAppID) / "pfx" / "drive_c" / "users" / "steamuser";
        roots.localAppData.push_back(user / "AppData" / "Local");
        roots.documents.push_back(user / "Documents");
    }
    return roots;
}

bool IsVR(const std::filesystem::path& gameDir) {
    return FindInFolder(gameDir, "SkyrimVR.exe").has_value();
}

} // namespace

std::string ReadSmallText(const std::filesystem::path& path) {
    try {
        return ReadTextFile(path, 16u << 20);
    } catch (const RefusedFile& e) {
        throw plugins::FileError(PathText(path) + ": cannot be read (" + e.what() + ")");
    }
}

std::filesystem::path DataOf(const std::filesystem::path& gameDir) {
    auto data = FindFolder(gameDir, "Data");
    if (!data)
        throw plugins::FileError(PathText(gameDir) + ": no Data folder (the game's folder holds one)");
    return *data;
}

UserFiles FindUserFiles(const std::filesystem::path& gameDir) {
    UserFiles found;
    bool vr = IsVR(gameDir);
    auto roots = RootsFor(gameDir, vr);
    std::vector<std::string> editions;
    if (vr)
        editions.push_back(kVRFolder);
    else
        editions.assign(std::begin(kEditionFolders), std::end(kEditionFolders));
    for (auto& root : roots.localAppData)
        for (auto& edition : editions) {
            auto dir = root / PathOf(edition);
            found.searched.push_back(PathText(dir / "Plugins.txt"));
            if (auto file = FindInFolder(dir, "Plugins.txt"); file && !found.pluginsFile)
                found.pluginsFile = file;
        }
    for (auto& root : roots.documents)
        for (auto& edition : editions) {
            auto dir = root / "My Games" / PathOf(edition);
            found.searched.push_back(PathText(dir / "Skyrim.ini"));
            if (auto dirFound = FindFolder(root, "My Games"))
                if (auto editionDir = FindFolder(*dirFound, edition)) {
                    if (auto ini = FindInFolder(*editionDir, vr ? "SkyrimVR.ini" : "Skyrim.ini");
                        ini && !found.iniFile)
                        found.iniFile = ini;
                }
        }
    return found;
}

} // namespace sim
