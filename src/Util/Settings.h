#pragma once

#include <map>
#include <string>

namespace Trovehold {

inline constexpr const char* kSettingsPath = "Data/SKSE/Plugins/Trovehold.ini";

// Setting key to value, ordered by the keys' bytes.
using Settings = std::map<std::string, bool>;

// Replaces the defaults with the file's values and writes missing keys back.
void LoadINI(Settings& settings);

} // namespace Trovehold
