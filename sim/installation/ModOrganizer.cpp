#include "installation/ModOrganizer.h"

#include "installation/GameFolder.h"
#include "plugins/MappedFile.h"

#include <SimpleIni.h>

#include <algorithm>

namespace sim {

namespace {

using plugins::FileError;
using plugins::FindFolder;
using plugins::FindInFolder;
using plugins::PathOf;
using plugins::PathText;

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
        text = ReadSmallText(*settings);
    } catch (const FileError&) {
        return true;
    }
    if (ini.LoadData(text.data(), text.size()) < 0)
        return true;
    const char* value = ini.GetValue("General", "LocalSettings", "true");
    return !plugins::SameName(value, "false");
}

} // namespace

ModOrganizerProfile ReadModOrganizer(const std::filesystem::path& instance, const std::string& profileName) {
    ModOrganizerProfile out;
    auto iniPath = FindInFolder(instance, "ModOrganizer.ini");
    if (!iniPath)
        throw FileError(PathText(instance) + ": no ModOrganizer.ini (not an instance of Mod Organizer 2)");
    auto text = ReadSmallText(*iniPath);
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
    out.gameDir = NativePath(*game);
    auto base = value("Settings", "base_directory");
    auto baseDir = base ? NativePath(*base) : instance;
    auto folder = [&](const char* key, const char* standard) {
        auto v = value("Settings", key);
        return v ? ExpandBase(*v, baseDir) : baseDir / standard;
    };
    auto modsDir = folder("mod_directory", "mods");
    auto profilesDir = folder("profiles_directory", "profiles");
    auto overwriteDir = folder("overwrite_directory", "overwrite");
    auto profile =
        profileName.empty() ? value("General", "selected_profile").value_or("Default") : profileName;
    auto profileDir = FindFolder(profilesDir, profile);
    if (!profileDir)
        throw FileError(PathText(profilesDir) + ": no profile " + profile);
    auto modlist = FindInFolder(*profileDir, "modlist.txt");
    if (!modlist)
        throw FileError(PathText(*profileDir) + ": no modlist.txt (not a profile of Mod Organizer 2)");
    auto mods = ParseModList(ReadSmallText(*modlist));
    out.layers.push_back(DataOf(out.gameDir));
    std::size_t enabled = 0;
    for (auto it = mods.enabled.rbegin(); it != mods.enabled.rend(); ++it) {
        auto dir = FindFolder(modsDir, *it);
        if (!dir) {
            out.notes.push_back("modlist.txt enables " + *it + ", which is not in " + PathText(modsDir) +
                                "; left out");
            continue;
        }
        out.layers.push_back(*dir);
        ++enabled;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(overwriteDir, ec))
        out.layers.push_back(overwriteDir);
    out.pluginsFile = FindInFolder(*profileDir, "plugins.txt");
    if (!out.pluginsFile)
        throw FileError(PathText(*profileDir) + ": no plugins.txt");
    // A profile with its own INIs keeps them beside its lists, unless its
    // settings.ini turns LocalSettings off (src/profile.cpp, findProfileSettings).
    if (LocalSettings(*profileDir))
        out.iniFile = FindInFolder(*profileDir, "skyrim.ini");
    out.used = ("Mod Organizer 2: " + PathText(*iniPath) + ", profile " + profile + ", " +
                std::to_string(enabled) + " enabled mods over " + PathText(DataOf(out.gameDir)));
    return out;
}

} // namespace sim
