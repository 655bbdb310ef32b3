#pragma once
// The user's Documents folder, moved for this process only, so that a
// simulated session or a test gets the plug-in's log in a folder of its own.

#include <filesystem>

namespace sim {

// Makes `folder` the Documents folder that the plug-in finds: $XDG_DOCUMENTS_DIR
// on Linux, the user's shell folders (a private HKEY_CURRENT_USER) on Windows.
void RedirectDocumentsFolder(const std::filesystem::path& folder);
// Leaves this process without a Documents folder.
void RemoveDocumentsFolder();
// Back to the user's own Documents folder.
void RestoreDocumentsFolder();

} // namespace sim
