#pragma once
// Writes the game's resource archives (BSA 104 and 105) as its archive tool
// lays them out, for tests, fuzz seeds and benchmarks: folders and, in each,
// files sorted by hash, names present, each file compressed or not.

#include "plugins/Archive.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sim::plugins {

class ArchiveWriter {
public:
    struct Options {
        std::uint32_t version = 105;
        bool compress = true;    // the archive's default
        bool embedNames = false; // each file's data starts with its path
    };
    explicit ArchiveWriter(Options options) : options_(options) {}

    // A file by its path in the Data folder ("Strings/Skyrim_English.STRINGS");
    // `compress` inverts the archive's default for it when it differs. A
    // build without LZ4 keeps a 105 archive's compressed files as they are,
    // which only that build's error reads.
    void Add(std::string_view path, std::vector<std::uint8_t> data,
             std::optional<bool> compress = std::nullopt);

    std::vector<std::uint8_t> Bytes() const;
    void Write(const std::filesystem::path& path) const;

    struct File {
        std::string name;
        std::vector<std::uint8_t> data;
        bool compress;
    };

private:
    Options options_;
    std::map<std::string, std::vector<File>> folders_;
};

} // namespace sim::plugins
