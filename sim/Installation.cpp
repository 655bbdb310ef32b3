#ifdef _WIN32
// The shell's folder API needs the window API's types, which other files keep out.
#undef NOUSER
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#endif

#include "Installation.h"

#include "plugins/StringsSearch.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

using plugins::FileError;
using plugins::FindFolder;
using plugins::FindInFolder;
using plugins::PathOf;
using plugins::PathText;

constexpr std::uintmax_t kMaxListBytes = 16u << 20;

// The folder names of the user's files, local application data and My Games
// alike, by store, as libloadorder's game_settings.rs (appdata_folder_name,
// my_games_folder_name) has them for Skyrim SE and VR.
const char* const kEditionFolders[] = {"Skyrim Special Edition", "Skyrim Special Edition GOG",
                                       "Skyrim Special Edition EPIC", "Skyrim Special Edition MS"};
constexpr const char* kVRFolder = "Skyrim VR";
// Steam's app IDs, which name the Proton prefixes under steamapps/compatdata.
constexpr const char* kSEAppID = "489830";
constexpr const char* kVRAppID = "611670";

std::string ReadText(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw FileError(PathText(path) + ": cannot be read (no such file)");
    if (std::filesystem::file_size(path, ec) > kMaxListBytes)
        throw FileError(PathText(path) + ": cannot be read (larger than any such file)");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw FileError(PathText(path) + ": cannot be read");
    return text.str();
}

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

// QSettings' text of a path: @ByteArray(...) around it, backslashes doubled.
std::string QSettingsText(std::string value) {
    if (value.starts_with("@ByteArray(") && value.ends_with(")"))
        value = value.substr(11, value.size() - 12);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\')
            ++i;
        out += value[i];
    }
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"')
        out = out.substr(1, out.size() - 2);
    return out;
}

// A Windows path as MO2 under Wine writes it: Wine's Z: drive is the root of
// the system's own files.
std::filesystem::path NativePath(std::string text) {
#ifndef _WIN32
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') {
        text = text.substr(2);
        std::replace(text.begin(), text.end(), '\\', '/');
    }
#endif
    return PathOf(text);
}

std::filesystem::path ExpandBase(std::string text, const std::filesystem::path& base) {
    const std::string token = "%BASE_DIR%";
    if (auto at = text.find(token); at != std::string::npos) {
        auto rest = text.substr(at + token.size());
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.erase(0, 1);
        return base / NativePath(rest);
    }
    return NativePath(text);
}

std::filesystem::path DataOf(const std::filesystem::path& gameDir) {
    auto data = FindFolder(gameDir, "Data");
    if (!data)
        throw FileError(PathText(gameDir) + ": no Data folder (the game's folder holds one)");
    return *data;
}

struct ModList {
    std::vector<std::string> enabled; // highest priority first, as the file lists them
    std::vector<std::string> notes;
};

// modlist.txt as MO2 reads it (modorganizer, src/profile.cpp:
// refreshModStatus): trimmed lines, "#" comments, "-" disabled, "+" or no
// mark enabled, "*" a mod it does not manage (a DLC, Creation Club files),
// whose files are the game's own; a name seen before is passed over. MO2
// writes the list highest priority first (doWriteModlist walks the
// priorities backwards). Separators ("…_separator") hold no files.
ModList ParseModList(std::string_view text) {
    ModList list;
    std::vector<std::string> seen;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos)
            continue;
        line = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
        if (line.front() == '#')
            continue;
        char mark = line.front();
        auto name = std::string(mark == '+' || mark == '-' || mark == '*' ? line.substr(1) : line);
        name.erase(0, name.find_first_not_of(" \t"));
        if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        if (mark == '-' || mark == '*' || name.ends_with("_separator"))
            continue;
        list.enabled.push_back(name);
    }
    return list;
}

bool LocalSettings(const std::filesystem::path& profileDir) {
    auto settings = FindInFolder(profileDir, "settings.ini");
    if (!settings)
        return true;
    CSimpleIniA ini;
    ini.SetUnicode(false);
    std::string text;
    try {
        text = ReadText(*settings);
    } catch (const FileError&) {
        return true;
    }
    if (ini.LoadData(text.data(), text.size()) < 0)
        return true;
    const char* value = ini.GetValue("General", "LocalSettings", "true");
    return !plugins::SameName(value, "false");
}

plugins::LoadOrder Order(const std::filesystem::path& dataDir, const plugins::DataFolder* folder,
                         const std::optional<std::filesystem::path>& pluginsFile,
                         const std::optional<std::filesystem::path>& iniFile) {
    plugins::LoadOrderSources sources;
    sources.dataDir = dataDir;
    sources.folder = folder;
    sources.pluginsFile = pluginsFile;
    sources.iniFile = iniFile;
    return plugins::ResolveLoadOrder(sources);
}

void Finish(Installation& out, const std::filesystem::path& gameDir,
            const std::optional<std::filesystem::path>& iniFile) {
    auto lists = plugins::ReadArchiveLists(iniFile, FindInFolder(gameDir, "Skyrim_Default.ini"));
    out.archives = plugins::LoadedArchives(lists.names, out.order.files);
    out.used.push_back("archives: " + lists.from + ", then those named after the plug-ins");
    // The game's language picks its string tables: [General] sLanguage.
    if (iniFile) {
        CSimpleIniA ini;
        ini.SetUnicode(false);
        std::string text;
        try {
            text = ReadText(*iniFile);
        } catch (const FileError&) {
            return;
        }
        if (ini.LoadData(text.data(), text.size()) >= 0)
            if (const char* language = ini.GetValue("General", "sLanguage", nullptr); language && *language) {
                out.language = language;
                out.used.push_back("language: " + out.language + " (" + PathText(iniFile->filename()) +
                                   "'s sLanguage)");
            }
    }
}

} // namespace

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

Installation OpenInstallation(const InstallationRequest& request) {
    Installation out;
    using Kind = InstallationRequest::Kind;
    if (request.kind == Kind::Data) {
        auto data = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Plain(request.path));
        out.order = Order(request.path, nullptr, request.pluginsFile, request.iniFile);
        out.data = data;
        Finish(out, plugins::GameFolderOf(request.path), request.iniFile);
        return out;
    }
    std::filesystem::path gameDir = request.path;
    std::optional<std::filesystem::path> pluginsFile = request.pluginsFile, iniFile = request.iniFile;
    std::vector<std::filesystem::path> layers;
    if (request.kind == Kind::ModOrganizer) {
        auto instance = request.path;
        auto iniPath = FindInFolder(instance, "ModOrganizer.ini");
        if (!iniPath)
            throw FileError(PathText(instance) +
                            ": no ModOrganizer.ini (not an instance of Mod Organizer 2)");
        auto text = ReadText(*iniPath);
        CSimpleIniA ini;
        ini.SetUnicode(false);
        if (ini.LoadData(text.data(), text.size()) < 0)
            throw FileError(PathText(*iniPath) + ": cannot be read as an INI file");
        auto value = [&](const char* section, const char* key) -> std::optional<std::string> {
            const char* v = ini.GetValue(section, key, nullptr);
            if (!v || !*v)
                return std::nullopt;
            return QSettingsText(v);
        };
        auto game = value("General", "gamePath");
        if (!game)
            throw FileError(PathText(*iniPath) + ": names no gamePath in [General]");
        gameDir = NativePath(*game);
        auto base = value("Settings", "base_directory");
        auto baseDir = base ? NativePath(*base) : instance;
        auto folder = [&](const char* key, const char* standard) {
            auto v = value("Settings", key);
            return v ? ExpandBase(*v, baseDir) : baseDir / standard;
        };
        auto modsDir = folder("mod_directory", "mods");
        auto profilesDir = folder("profiles_directory", "profiles");
        auto overwriteDir = folder("overwrite_directory", "overwrite");
        auto profile = request.profile.empty() ? value("General", "selected_profile").value_or("Default")
                                               : request.profile;
        auto profileDir = FindFolder(profilesDir, profile);
        if (!profileDir)
            throw FileError(PathText(profilesDir) + ": no profile " + profile);
        auto modlist = FindInFolder(*profileDir, "modlist.txt");
        if (!modlist)
            throw FileError(PathText(*profileDir) + ": no modlist.txt (not a profile of Mod Organizer 2)");
        auto mods = ParseModList(ReadText(*modlist));
        layers.push_back(DataOf(gameDir));
        std::size_t enabled = 0;
        for (auto it = mods.enabled.rbegin(); it != mods.enabled.rend(); ++it) {
            auto dir = FindFolder(modsDir, *it);
            if (!dir) {
                out.order.notes.push_back("modlist.txt enables " + *it + ", which is not in " +
                                          PathText(modsDir) + "; left out");
                continue;
            }
            layers.push_back(*dir);
            ++enabled;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(overwriteDir, ec))
            layers.push_back(overwriteDir);
        if (!pluginsFile) {
            pluginsFile = FindInFolder(*profileDir, "plugins.txt");
            if (!pluginsFile)
                throw FileError(PathText(*profileDir) + ": no plugins.txt");
        }
        // A profile with its own INIs keeps them beside its lists, unless its
        // settings.ini turns LocalSettings off (src/profile.cpp, findProfileSettings).
        if (!iniFile && LocalSettings(*profileDir))
            iniFile = FindInFolder(*profileDir, "skyrim.ini");
        out.used.push_back("Mod Organizer 2: " + PathText(*iniPath) + ", profile " + profile + ", " +
                           std::to_string(enabled) + " enabled mods over " + PathText(DataOf(gameDir)));
    }
    auto user = FindUserFiles(gameDir);
    if (!pluginsFile)
        pluginsFile = user.pluginsFile;
    if (!iniFile)
        iniFile = user.iniFile;
    if (request.kind == Kind::ModOrganizer)
        out.used.push_back("game: " + PathText(gameDir));
    if (pluginsFile)
        out.used.push_back("Plugins.txt: " + PathText(*pluginsFile) +
                           (request.pluginsFile ? " (given)" : ""));
    else {
        std::string searched;
        for (auto& place : user.searched)
            if (place.ends_with("Plugins.txt"))
                searched += (searched.empty() ? "" : ", ") + place;
        out.used.push_back("Plugins.txt: none found (searched " + searched + ")");
    }
    out.used.push_back("Skyrim.ini: " + (iniFile ? PathText(*iniFile) : std::string("none found")));
    auto dataDir = DataOf(gameDir);
    if (layers.empty()) {
        out.data = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Plain(dataDir));
        auto order = Order(dataDir, nullptr, pluginsFile, iniFile);
        order.notes.insert(order.notes.begin(), out.order.notes.begin(), out.order.notes.end());
        out.order = std::move(order);
    } else {
        auto overlay = std::make_shared<plugins::DataFolder>(plugins::DataFolder::Overlay(std::move(layers)));
        auto order = Order(dataDir, overlay.get(), pluginsFile, iniFile);
        order.notes.insert(order.notes.begin(), out.order.notes.begin(), out.order.notes.end());
        out.order = std::move(order);
        out.data = overlay;
    }
    Finish(out, gameDir, iniFile);
    return out;
}

} // namespace sim
