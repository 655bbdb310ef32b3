#include "plugins/StringsSearch.h"

#include <SimpleIni.h>

#include <array>
#include <fstream>
#include <sstream>

namespace sim::plugins {

namespace {

// The game's defaults (Skyrim SE's Skyrim_Default.ini). MO2's game definition
// of SE (modorganizer-game_skyrimSE, skyrimsedataarchives.cpp: vanillaArchives)
// lists the same archives, and reads the two keys of [Archive] as here; Wrye
// Bash's (game/skyrimse, Bsa.vanilla_string_bsas) has the five masters' tables
// in Skyrim - Interface.bsa and Skyrim - Patch.bsa, which loads after it.
constexpr const char* kDefaultList =
    "Skyrim - Misc.bsa, Skyrim - Shaders.bsa, Skyrim - Interface.bsa, Skyrim - Animations.bsa, "
    "Skyrim - Meshes0.bsa, Skyrim - Meshes1.bsa, Skyrim - Sounds.bsa";
constexpr const char* kDefaultList2 =
    "Skyrim - Voices_en0.bsa, Skyrim - Textures0.bsa, Skyrim - Textures1.bsa, Skyrim - Textures2.bsa, "
    "Skyrim - Textures3.bsa, Skyrim - Textures4.bsa, Skyrim - Textures5.bsa, Skyrim - Textures6.bsa, "
    "Skyrim - Textures7.bsa, Skyrim - Textures8.bsa, Skyrim - Patch.bsa";
constexpr std::uintmax_t kMaxIniBytes = 16u << 20;

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = text.substr(0, comma);
        auto start = part.find_first_not_of(" \t");
        auto end = part.find_last_not_of(" \t\r");
        if (start != std::string_view::npos)
            names.push_back(DecodeWindows1252(part.substr(start, end - start + 1)));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return names;
}

constexpr const char* kKeys[2] = {"sResourceArchiveList", "sResourceArchiveList2"};
using ArchiveKeys = std::array<std::optional<std::string>, 2>;

// The INI's [Archive] values of the two keys; none for a file that is not
// there or cannot be read, which the game passes over as well.
ArchiveKeys ReadArchiveKeys(const std::optional<std::filesystem::path>& path) {
    ArchiveKeys keys;
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec) ||
        std::filesystem::file_size(*path, ec) > kMaxIniBytes)
        return keys;
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto bytes = text.str();
    CSimpleIniA ini;
    ini.SetUnicode(false);
    if (!in || ini.LoadData(bytes.data(), bytes.size()) < 0)
        return keys;
    for (int i = 0; i < 2; ++i)
        if (const char* value = ini.GetValue("Archive", kKeys[i], nullptr))
            keys[i] = value;
    return keys;
}

} // namespace

ArchiveLists ReadArchiveLists(const std::optional<std::filesystem::path>& userIni,
                              const std::optional<std::filesystem::path>& defaultIni) {
    auto user = ReadArchiveKeys(userIni), defaults = ReadArchiveKeys(defaultIni);
    ArchiveLists lists;
    for (int i = 0; i < 2; ++i) {
        std::string value, from;
        if (user[i]) {
            value = *user[i];
            from = PathText(userIni->filename());
        } else if (defaults[i]) {
            value = *defaults[i];
            from = PathText(defaultIni->filename());
        } else {
            value = i ? kDefaultList2 : kDefaultList;
            from = "the game's defaults";
        }
        auto names = SplitList(value);
        lists.names.insert(lists.names.end(), names.begin(), names.end());
        lists.from += (lists.from.empty() ? "" : ", ") + std::string(kKeys[i]) + " from " + from;
    }
    return lists;
}

std::vector<std::string> LoadedArchives(const std::vector<std::string>& iniArchives,
                                        const std::vector<std::filesystem::path>& loadOrder) {
    std::vector<std::string> out;
    auto add = [&](const std::string& name) {
        for (auto& known : out)
            if (SameName(known, name))
                return;
        out.push_back(name);
    };
    for (auto& name : iniArchives)
        add(name);
    for (auto& file : loadOrder) {
        auto stem = PathText(file.stem());
        add(stem + ".bsa");
        add(stem + " - Textures.bsa");
    }
    return out;
}

StringsSearch::StringsSearch(const DataFolder& data, std::vector<std::string> archives,
                             Diagnostics& diagnostics)
    : data_(data), diagnostics_(diagnostics) {
    for (auto& name : archives) {
        Loaded loaded;
        loaded.name = name;
        if (IsFileName(name))
            loaded.path = data_.Find(name);
        archives_.push_back(std::move(loaded));
    }
}

Archive* StringsSearch::ArchiveAt(std::size_t index) {
    auto& loaded = archives_[index];
    if (!loaded.path || loaded.broken)
        return nullptr;
    if (!loaded.opened) {
        loaded.opened = true;
        try {
            loaded.archive = Archive::Open(*loaded.path);
        } catch (const FileError& e) {
            diagnostics_.Warn(std::string(e.what()) + " (the archive is skipped)");
            loaded.broken = true;
            return nullptr;
        }
    }
    return &*loaded.archive;
}

PluginStrings StringsSearch::Open(const std::string& plugin, const std::string& language) {
    PluginStrings tables;
    auto open = [&](StringKind kind, std::optional<StringTable>& into) {
        auto name = StringsFileName(plugin, language, kind);
        if (auto path = data_.Find("Strings/" + name)) {
            into = StringTable::Open(*path, kind);
            into->SetSource(PathText(*path));
            return;
        }
        for (std::size_t i = archives_.size(); i-- > 0;) {
            auto* archive = ArchiveAt(i);
            if (!archive)
                continue;
            try {
                auto entry = archive->Find("strings", name);
                if (!entry)
                    continue;
                auto bytes = archive->Read(*entry);
                into = StringTable::FromBytes(name, MappedFile::FromBuffer(std::move(bytes)), kind);
                into->SetSource(archive->Name());
                return;
            } catch (const NoLz4Error&) {
                throw;
            } catch (const FileError& e) {
                // The table is read whole from the archive: one that does
                // not hold together is the archive's fault as much as the table's.
                diagnostics_.Warn(std::string(e.what()) + " (the archive is skipped)");
                archives_[i].broken = true;
            }
        }
    };
    open(StringKind::Strings, tables.strings);
    open(StringKind::DLStrings, tables.dlStrings);
    open(StringKind::ILStrings, tables.ilStrings);
    return tables;
}

std::string StringsSearch::Searched() const {
    std::string text = "loose in " + PathText(data_.Root() / "Strings");
    if (data_.IsOverlay() && data_.Layers().size() > 1)
        text += " and in the Strings folders of the " + std::to_string(data_.Layers().size() - 1) +
                " folders laid over it";
    std::string found, absent, broken;
    for (std::size_t i = archives_.size(); i-- > 0;) {
        auto& loaded = archives_[i];
        auto& into = !loaded.path ? absent : loaded.broken ? broken : found;
        into += (into.empty() ? "" : ", ") + loaded.name;
    }
    text += "; the archives the game loads, the last loaded first: " + (found.empty() ? "none" : found);
    if (!broken.empty())
        text += "; broken, skipped: " + broken;
    if (!absent.empty())
        text += "; not in the Data folder: " + absent;
    return text;
}

} // namespace sim::plugins
