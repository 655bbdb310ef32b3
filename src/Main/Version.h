#pragma once
// The plug-in's version record and the packed version numbers it carries.

#include <SKSE/SKSE.h>

#include <array>
#include <string>

namespace Trovehold {

inline constexpr const char* kPluginName = "Trovehold";

struct Version {
    std::uint16_t major, minor, patch, build;
};
inline constexpr Version kVersion{1, 0, 0, 0};

// Bits 24-31 major, 16-23 minor, 4-15 patch, 0-3 build.
constexpr std::uint32_t PackVersion(Version v) {
    return (static_cast<std::uint32_t>(v.major & 0xFF) << 24) |
           (static_cast<std::uint32_t>(v.minor & 0xFF) << 16) |
           (static_cast<std::uint32_t>(v.patch & 0xFFF) << 4) | static_cast<std::uint32_t>(v.build & 0xF);
}
constexpr Version UnpackVersion(std::uint32_t packed) {
    return {static_cast<std::uint16_t>((packed >> 24) & 0xFF),
            static_cast<std::uint16_t>((packed >> 16) & 0xFF),
            static_cast<std::uint16_t>((packed >> 4) & 0xFFF), static_cast<std::uint16_t>(packed & 0xF)};
}
inline std::string VersionText(std::uint32_t packed) {
    auto v = UnpackVersion(packed);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
           std::to_string(v.build);
}

constexpr SKSE::PluginVersionData MakeVersionRecord() {
    SKSE::PluginVersionData record{};
    record.PluginVersion(REL::Version(kVersion.major, kVersion.minor, kVersion.patch, kVersion.build));
    record.PluginName(kPluginName);
    record.UsesAddressLibrary(true);
    // No direct use of the game's structure layouts: without it the script
    // extender refuses an address-library plug-in on every runtime from 1.6.629.
    record.UsesNoStructs(true);
    for (auto& v : record.compatibleVersions)
        v = PackVersion(kVersion);
    return record;
}

} // namespace Trovehold
