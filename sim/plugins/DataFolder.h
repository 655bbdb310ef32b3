#pragma once
// The Data folder as the game sees it: one folder on disk, or, as Mod
// Organizer 2's virtual file system shows it, the game's own Data folder with
// each enabled mod's folder laid over it in priority order and overwrite/
// over all. The overlay is an index in memory of where each file is: nothing
// is copied or linked. It follows what MO2 documents and its conflict view
// shows (a file of a higher priority wins, whatever the letter case); how its
// virtual file system settles a file in one mod where another has a folder of
// that name is not known here: both stay found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::plugins {

class DataFolder {
public:
    DataFolder() = default;
    static DataFolder Plain(std::filesystem::path dir);
    // `layers` lowest priority first (the game's Data folder, the mods,
    // overwrite/); a later layer's file wins, paths matched whatever their
    // letter case. A layer that is not there is left out.
    static DataFolder Overlay(std::vector<std::filesystem::path> layers);

    // A file by its path inside the Data folder ("Strings/Skyrim_English.STRINGS"),
    // whatever its letter case; none when no layer has it.
    std::optional<std::filesystem::path> Find(std::string_view relative) const;
    // The files at the top of the Data folder, each once: its name and where it is.
    std::vector<std::pair<std::string, std::filesystem::path>> TopFiles() const;

    // The game's own Data folder (the lowest layer).
    const std::filesystem::path& Root() const { return root_; }
    bool IsOverlay() const { return overlay_; }
    // The folders laid over the game's own, lowest priority first.
    const std::vector<std::filesystem::path>& Layers() const { return layers_; }
    std::size_t FileCount() const { return files_.size(); }

private:
    void Index(std::uint32_t layer);

    std::filesystem::path root_;
    bool overlay_ = false;
    std::vector<std::filesystem::path> layers_;
    // Folded path ("strings/skyrim_english.strings") to its layer and its
    // path as that layer spells it.
    struct Where {
        std::uint32_t layer;
        std::string relative;
    };
    std::unordered_map<std::string, Where> files_;
};

} // namespace sim::plugins
