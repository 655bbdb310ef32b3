#pragma once
// The plug-in's version record.

#include <SKSE/SKSE.h>

namespace Trovehold {

inline constexpr const char* kPluginName = "Trovehold";

inline constexpr REL::Version kVersion{1, 0, 0, 0};

constexpr SKSE::PluginVersionData MakeVersionRecord() {
    SKSE::PluginVersionData record{};
    record.PluginVersion(kVersion);
    record.PluginName(kPluginName);
    record.UsesAddressLibrary(true);
    // No direct use of the game's structure layouts: without it the script
    // extender refuses an address-library plug-in on every runtime from 1.6.629.
    record.UsesNoStructs(true);
    for (auto& v : record.compatibleVersions)
        v = kVersion.pack();
    return record;
}

} // namespace Trovehold
