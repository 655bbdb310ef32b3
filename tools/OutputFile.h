#pragma once
// File handling of the build's tools: a small input read whole, an output
// written whole or not at all.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools {

// The file's bytes; throws std::runtime_error naming it when it is missing,
// no regular file, or larger than `limit`.
std::string ReadSmallFile(const std::filesystem::path& path, std::uintmax_t limit = 16u << 20);

// Writes a file beside the target and renames it into place, so that a
// failed run leaves no half-written file for the build to take as done.
void WriteOutputFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace tools
