#include "platform/TextFile.h"

#include <algorithm>
#include <fstream>

namespace sim {

std::string SizeText(std::uintmax_t bytes) {
    constexpr std::uintmax_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string RefusalOf(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "there is no such file";
    if (ec)
        return "cannot read the file: " + ec.message();
    if (std::filesystem::is_directory(status))
        return "it is a folder, not a file";
    if (!std::filesystem::is_regular_file(status))
        return "it is not a regular file (a device, a pipe or a socket), so it is not read";
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return "cannot read the file: " + ec.message();
    if (size > limit)
        return "the file has " + std::to_string(size) + " bytes, more than the " + SizeText(limit) +
               " read at most";
    return {};
}

std::string ReadTextFile(const std::filesystem::path& path, std::uintmax_t limit) {
    if (auto refusal = RefusalOf(path, limit); !refusal.empty())
        throw RefusedFile(refusal);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw RefusedFile("cannot read the file");
    std::error_code ec;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(std::filesystem::file_size(path, ec), limit)));
    // In pieces, so that a file that grows while it is read stops at the limit.
    char piece[1 << 16];
    while (in.read(piece, sizeof piece), in.gcount() > 0) {
        bytes.append(piece, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit)
            throw RefusedFile("the file grew past the " + SizeText(limit) +
                              " read at most while it was read");
    }
    if (in.bad())
        throw RefusedFile("cannot read the file");
    return bytes;
}

} // namespace sim
