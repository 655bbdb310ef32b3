#pragma once
// Files the tool reads whole from the user: only regular files, and only up
// to a size, so that a device, a pipe or a huge file is refused with its
// reason instead of being read until memory runs out.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

// A file that is not one to read whole; what() is the reason, without the path.
class RefusedFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the file cannot be read whole: not there, a folder, no regular file, or
// more than `limit` bytes; empty when it can.
std::string RefusalOf(const std::filesystem::path& path, std::uintmax_t limit);

// The file's bytes; throws RefusedFile for the reasons above, or when it
// cannot be read or grows past the limit while it is read.
std::string ReadTextFile(const std::filesystem::path& path, std::uintmax_t limit);

// "64 MiB", "1 MiB", "512 bytes": a limit as the messages name it.
std::string SizeText(std::uintmax_t bytes);

} // namespace sim
