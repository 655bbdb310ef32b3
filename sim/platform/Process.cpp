#include "platform/Process.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace sim::platform {

std::string ReadAndRemove(const std::filesystem::path& file) {
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return text;
}

void RemoveFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec || std::filesystem::exists(folder, ec))
        std::cerr << "trovehold-sim: " << folder.string() << " could not be removed"
                  << (ec ? ": " + ec.message() : std::string()) << "\n";
}

} // namespace sim::platform
