#pragma once
// The game's resource archives (BSA), versions 104 (zlib: Skyrim LE and the
// archives mods still ship from it) and 105 (LZ4 frames: SE and VR), as
// UESP's "Skyrim Mod:Archive File Format" lays them out. The file is mapped;
// a look-up reads the folder and file records its binary search meets, and
// only the file asked for is inflated.

#include "plugins/MappedFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::plugins {

// Whether this build inflates version 105's LZ4 frames (the MinGW build has
// no LZ4 library).
bool ArchivesReadLz4();

// The game's hash of a folder path or a file name: lower case, backslashes.
std::uint64_t ArchiveHash(std::string_view name, bool file);
// A path as the archives keep it: lower case, backslashes.
std::string ArchivePath(std::string_view path);

// An archive this build cannot read at all: an LZ4 one where the build has no
// LZ4. The tool stops on it rather than skip it and misread what it holds.
class NoLz4Error : public FileError {
public:
    using FileError::FileError;
};

class Archive {
public:
    struct Entry {
        std::uint64_t recordAt = 0; // of its file record, for messages
        std::uint32_t offset = 0, size = 0;
        bool compressed = false;
    };

    // Throws FileError naming the archive (and the offset) when its header
    // does not hold together.
    static Archive Open(const std::filesystem::path& path);
    static Archive FromBytes(std::string name, MappedFile bytes);

    // A file by its folder ("strings") and name ("skyrim_english.strings"),
    // whatever their case; none when the archive lacks it. Throws FileError
    // naming the archive and the offset when a record it meets is out of
    // bounds.
    std::optional<Entry> Find(std::string_view folder, std::string_view file) const;
    // The file's bytes, inflated. Throws FileError naming the archive and
    // the offset when they do not hold together.
    std::vector<std::uint8_t> Read(const Entry& entry) const;

    const std::string& Name() const { return name_; }
    std::uint32_t Version() const { return version_; }

private:
    std::string name_;
    MappedFile file_;
    std::uint32_t version_ = 0, flags_ = 0, folders_ = 0, files_ = 0, fileNamesLength_ = 0;
};

} // namespace sim::plugins
