#pragma once
// Which plug-in files the game loads from a Data folder, and in which order:
// SE's implicit masters, the Creation Club files of Skyrim.ccc, then the
// active lines of Plugins.txt (ordered by loadorder.txt where there is one);
// masters before the other files.

#include "plugins/PluginFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim::plugins {

inline constexpr const char* kImplicitMasters[] = {"Skyrim.esm", "Update.esm", "Dawnguard.esm",
                                                   "HearthFires.esm", "Dragonborn.esm"};

struct PluginsLine {
    std::string name;
    bool active = false;
};
// Plugins.txt: "*Name.esp" active, "Name.esp" listed inactive, "#" comments.
std::vector<PluginsLine> ParsePluginsText(std::string_view text);
// One file name a line (Skyrim.ccc, loadorder.txt); comments and blanks dropped.
std::vector<std::string> ParseNameList(std::string_view text);

struct LoadOrderSources {
    std::filesystem::path dataDir;
    // Plugins.txt; without one, every plug-in file in the folder is active.
    std::optional<std::filesystem::path> pluginsFile;
    // Default: loadorder.txt beside Plugins.txt, when there is one.
    std::optional<std::filesystem::path> loadOrderFile;
    // Default: Skyrim.ccc in the game folder, the parent of Data.
    std::optional<std::filesystem::path> cccFile;
    // The active files, as Plugins.txt's starred lines would name them (in place of a Plugins.txt).
    std::optional<std::vector<std::string>> active;
};

struct LoadOrder {
    std::vector<std::filesystem::path> files; // in load order
    std::vector<std::string> notes;           // how the order was found, what was left out
};

// Throws FileError when a file lists cannot be read. The masters-first order
// needs each file's header, so every listed file is opened once here.
LoadOrder ResolveLoadOrder(const LoadOrderSources& sources);

// The record type of each editor ID asked for that the files define, the
// last file's record winning; keys as asked. For a scenario's aliases.
std::vector<std::pair<std::string, Signature>> ScanEditorIDs(const std::vector<std::filesystem::path>& files,
                                                             const std::vector<std::string>& editorIDs);

// The file in dir whose name matches, whatever its letter case, as Windows finds it.
std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& dir, const std::string& name);
bool SameName(std::string_view a, std::string_view b);

} // namespace sim::plugins
