#pragma once
// The plug-in's version record and the packed version numbers it carries.

#include <SKSE/SKSE.h>

#include <array>
#include <string>

namespace Trovehold {

inline constexpr const char* kPluginName = "Trovehold";

struct Version {
    std::uint32_t major, minor, patch, build;
};
inline constexpr Version kVersion{1, 0, 0, 0};

// Bits 24-31 major, 16-23 minor, 4-15 patch, 0-3 build.
constexpr std::uint32_t PackVersion(Version v) {
    return ((v.major & 0xFF) << 24) | ((v.minor & 0xFF) << 16) | ((v.patch & 0xFFF) << 4) | (v.build & 0xF);
}
constexpr Version UnpackVersion(std::uint32_t packed) {
    return {(packed >> 24) & 0xFF, (packed >> 16) & 0xFF, (packed >> 4) & 0xFFF, packed & 0xF};
}
inline std::string VersionText(std::uint32_t packed) {
    auto v = UnpackVersion(packed);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
           std::to_string(v.build);
}

constexpr SKSE::PluginVersionData MakeVersionRecord() {
    SKSE::PluginVersionData record{};
    record.dataVersion = SKSE::PluginVersionData::kVersion;
    record.pluginVersion = PackVersion(kVersion);
    for (std::size_t i = 0; kPluginName[i] != '\0'; ++i)
        record.pluginName[i] = kPluginName[i];
    record.versionIndependenceEx = 0;
    record.versionIndependence = 1; // address library
    for (auto& v : record.compatibleVersions)
        v = PackVersion(kVersion);
    record.seVersionRequired = 0;
    return record;
}

} // namespace Trovehold
