#pragma once
// Which plug-in files Skyrim SE loads from a Data folder, and in which order,
// as libloadorder models the game (its asterisk-based load order): SE's
// implicit masters and the Creation Club files of Skyrim.ccc first, in that
// fixed order; the plug-ins Skyrim.ini's sTestFile1-10 name, active whatever
// Plugins.txt says; then the active lines of Plugins.txt, masters before the
// other files, each master's own masters hoisted to load just before it.

#include "Trovehold/GameForms.h"
#include "plugins/DataFolder.h"
#include "plugins/PluginFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim::plugins {

// libloadorder, game_settings.rs (SKYRIM_SE_HARDCODED_PLUGINS): always
// active, always first, in this order, when present.
using Trovehold::GameForms::kImplicitMasters;

struct PluginsLine {
    std::string name; // decoded from Windows-1252
    bool active = false;
    std::size_t line = 0; // 1-based, in the file
};
struct PluginsText {
    std::vector<PluginsLine> lines; // one a file name, the last line of each kept
    std::vector<std::string> notes; // where the game reads the file otherwise than it looks
};
// Plugins.txt as the game reads it: "*Name.esp" active, "Name.esp" listed
// inactive, "#" comments, blank lines skipped; Windows-1252, with no
// byte-order mark understood.
PluginsText ParsePluginsText(std::string_view bytes);
// One file name a line (Skyrim.ccc, loadorder.txt), Windows-1252; comments and blanks dropped.
std::vector<std::string> ParseNameList(std::string_view bytes);

struct LoadOrderSources {
    std::filesystem::path dataDir;
    // Plugins.txt; without one, every plug-in file in the folder is active.
    std::optional<std::filesystem::path> pluginsFile;
    // Default: Skyrim.ccc in the game folder, the parent of Data, found
    // whatever its letter case.
    std::optional<std::filesystem::path> cccFile;
    // Skyrim.ini, whose [General] sTestFile1-10 the game makes active. The
    // game reads the one in Documents/My Games/Skyrim Special Edition, which
    // nothing in the Data folder leads to: none is read unless named here.
    std::optional<std::filesystem::path> iniFile;
    // The active files, as Plugins.txt's starred lines would name them (in place of a Plugins.txt).
    std::optional<std::vector<std::string>> active;
    // The Data folder as the game sees it, when it is more than dataDir
    // alone (a Mod Organizer instance's overlay, whose lowest layer dataDir is).
    const DataFolder* folder = nullptr;
};

struct LoadOrder {
    std::vector<std::filesystem::path> files; // in load order
    std::vector<std::string> notes;           // how the order was found, what was left out
};

// Throws FileError when a file the game reads cannot be read (a Plugins.txt,
// a Skyrim.ccc named, a plug-in file), is no regular file or is larger than
// any such list. An unreadable Skyrim.ini is a note: the load order is made
// without its test files. The masters-first order needs each file's header,
// so every loaded file is opened once here.
LoadOrder ResolveLoadOrder(const LoadOrderSources& sources);

// The record type of each editor ID asked for that the files define, the
// last file's record winning; keys as asked. For a scenario's aliases.
std::vector<std::pair<std::string, Signature>> ScanEditorIDs(const std::vector<std::filesystem::path>& files,
                                                             const std::vector<std::string>& editorIDs);

// The game folder of a Data folder: its parent, however the path is written
// ("Data", "Data/", "./Data/.").
std::filesystem::path GameFolderOf(const std::filesystem::path& dataDir);

} // namespace sim::plugins
