#include "Sandbox.h"

#include "platform/Folders.h"

#include <random>
#include <stdexcept>

namespace sim {

Sandbox Sandbox::Make(const std::optional<std::filesystem::path>& folder) {
    std::error_code ec;
    if (folder) {
        auto root = std::filesystem::absolute(*folder, ec);
        if (!ec)
            std::filesystem::create_directories(root, ec);
        if (ec || !std::filesystem::is_directory(root))
            throw std::runtime_error("cannot use the folder " + folder->string() +
                                     (ec ? ": " + ec.message() : std::string()));
        return Sandbox(root);
    }
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        throw std::runtime_error("no temporary folder: " + ec.message());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "trovehold-sim-%08x", static_cast<unsigned>(random()));
        auto root = temp / name;
        // A folder that did not exist before is ours alone.
        if (std::filesystem::create_directory(root, ec))
            return Sandbox(root);
    }
    throw std::runtime_error("cannot make a folder under " + temp.string());
}

std::filesystem::path Sandbox::LogFile(sim::Edition edition) const {
    return Documents() / "My Games" / (edition == sim::Edition::VR ? "Skyrim VR" : "Skyrim Special Edition") /
           "SKSE" / "Trovehold.log";
}

std::filesystem::path Sandbox::FindLog(sim::Edition edition) const {
    auto expected = LogFile(edition);
    std::error_code ec;
    if (std::filesystem::exists(expected, ec))
        return expected;
    for (auto& game : std::filesystem::directory_iterator(Documents() / "My Games", ec)) {
        auto candidate = game.path() / "SKSE" / "Trovehold.log";
        if (std::filesystem::exists(candidate, ec))
            return candidate;
    }
    return expected;
}

void Sandbox::BlockSettingsFile() const {
    std::error_code ec;
    if (!std::filesystem::is_directory(SettingsFile(), ec))
        std::filesystem::remove(SettingsFile(), ec);
    std::filesystem::create_directories(SettingsFile(), ec);
    if (ec || !std::filesystem::is_directory(SettingsFile()))
        throw std::runtime_error("cannot make a folder at " + SettingsFile().string() +
                                 (ec ? ": " + ec.message() : std::string()));
}

void Sandbox::Enter() const {
    std::filesystem::create_directories(Documents());
    std::filesystem::create_directories(SettingsFile().parent_path());
    std::filesystem::current_path(root_);
    platform::RedirectDocumentsFolder(Documents());
}

} // namespace sim
