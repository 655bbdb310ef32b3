#pragma once
// A small Data folder of plug-in files written here: the game's two masters
// with the forms the plug-in binds, a mod with an item of each kind and each
// rule's outcome, a light file and a localized one, and a Plugins.txt. The
// tool's examples and the tests read it.

#include <filesystem>

namespace sim::plugins {

// Writes Data/ with its plug-in files and Strings/, and Plugins.txt beside it.
void WriteSampleData(const std::filesystem::path& dataDir);

} // namespace sim::plugins
