#pragma once
// Plug-in files read into the simulated game, as the game's loader makes
// forms of them: form IDs through each file's own masters to load-order IDs,
// a later file's record replacing an earlier one with the same ID, names from
// the string tables of localized files.

#include "game/Arena.h"
#include "game/World.h"
#include "plugins/DataFolder.h"
#include "plugins/PluginFile.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sim::plugins {

struct LoadedFile {
    std::string name;
    bool light = false, master = false, localized = false;
    RE::FormID prefix = 0; // the load-order ID of its object ID 0
    std::size_t records = 0;
    std::string namesFrom; // localized: where its STRINGS table was found
};

// What the forms themselves do not keep: where each came from and the parts
// of its record the simulated forms have no place for.
struct FormSource {
    RE::FormID id = 0;
    std::uint16_t file = 0; // the file whose record won
    std::uint16_t overrides = 0;
    RE::FormID pickupSound = 0;
    std::size_t offset = 0;
    // Text ended by a zero, kept by LoadedData: its text and its models.
    const char* editorID = "";
    const char* model = "";
};

struct LoadedData {
    std::vector<LoadedFile> files;
    // The forms and references made, in the order they were made.
    std::vector<FormSource> sources;
    std::size_t forms = 0, references = 0, overrides = 0;
    // Container entries and references of kinds the simulated game has no forms of.
    std::size_t otherEntries = 0, otherReferences = 0;
    Diagnostics diagnostics;
    // Model paths, each once: most items share theirs with others.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string, TextHash, std::equal_to<>> models;

    Arena text; // editor IDs

    // A form by its editor ID, whatever its letter case; 0 when none.
    RE::FormID FindEditorID(std::string_view editorID) const;
    // Where a form made of the files came from; null for any other.
    const FormSource* Source(RE::FormID id) const;
};

struct LoadOptions {
    std::string language = "English";
    // Where the Strings folder is; default: the first file's folder.
    std::filesystem::path dataDir;
    // The Data folder as the game sees it, when more than dataDir (an overlay).
    const DataFolder* data = nullptr;
    // The archives the game has loaded, in order, searched for string tables.
    std::vector<std::string> archives = {};
    // A localized file whose names cannot be found: an error, or a warning
    // and empty names.
    bool missingStringsFail = false;
};

// A localized file whose STRINGS table is in none of the places searched.
class MissingStringsError : public FileError {
public:
    using FileError::FileError;
};

// Reads the files, in load order, into the world's data handler. Throws
// FileError for a file that cannot be read or a master that is not loaded
// before the file that needs it; what the game would go on past is a warning.
LoadedData LoadPlugins(World& world, const std::vector<std::filesystem::path>& loadOrder,
                       const LoadOptions& options = {});

// Windows-1252 text (the game's own) as UTF-8; text that is valid UTF-8
// already, as non-English SE string tables are, is kept.
std::string TextAsUtf8(std::string_view text);

} // namespace sim::plugins
