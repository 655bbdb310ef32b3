#pragma once
// A whole file mapped read-only into memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace sim::platform {

struct FileView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    void* mapping = nullptr; // the system's handle of the mapping, where it has one
};

// The file's bytes; no bytes for an empty file, which the systems refuse to
// map. Throws std::runtime_error with the reason alone ("cannot be opened",
// "not a regular file", "its size cannot be read", "cannot be mapped").
FileView MapFile(const std::filesystem::path& path);
// Unmaps a view MapFile gave; nothing for one of no bytes.
void UnmapFile(const FileView& view);

} // namespace sim::platform
