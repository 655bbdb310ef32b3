#pragma once
// The plug-in's version record. Generated from the project's version
// (CMakeLists.txt) by cmake/Version.cmake; the builds include the copy in the
// build tree. src/Main/Version.h is the same text, kept for the compile check
// against the real kit's headers, which sees no build tree; tests/release_files.py
// fails when the two differ.

#include <SKSE/SKSE.h>

#include <cstdint>

namespace Trovehold {

inline constexpr const char* kPluginName = "Trovehold";

inline constexpr REL::Version kVersion{1, 0, 0, 0};
// The number the script extender reads, worked out by CMake without masking:
// equal to the kit's pack() only when no part overflows its bits.
inline constexpr std::uint32_t kVersionPacked = 0x1000000;
static_assert(kVersion.pack() == kVersionPacked, "the version does not fit the packed record");

constexpr SKSE::PluginVersionData MakeVersionRecord() {
    SKSE::PluginVersionData record{};
    record.PluginVersion(kVersion);
    record.PluginName(kPluginName);
    record.UsesAddressLibrary(true);
    // No direct use of the game's structure layouts: without it the script
    // extender refuses an address-library plug-in on every runtime from 1.6.629.
    record.UsesNoStructs(true);
    for (auto& v : record.compatibleVersions)
        v = kVersionPacked;
    return record;
}

} // namespace Trovehold
