#pragma once
// The folders a run of the simulated game moves or finds: the user's Documents
// folder, moved for this process only, so that a simulated session or a test
// gets the plug-in's log in a folder of its own; and the tool's own file.

#include <filesystem>

namespace sim::platform {

// Makes `folder` the Documents folder that the plug-in finds: $XDG_DOCUMENTS_DIR
// on Linux, the user's shell folders (a private HKEY_CURRENT_USER) on Windows.
void RedirectDocumentsFolder(const std::filesystem::path& folder);
// Leaves this process without a Documents folder.
void RemoveDocumentsFolder();
// Back to the user's own Documents folder.
void RestoreDocumentsFolder();

// The running executable's file, or `argv0` made absolute when the system
// does not tell.
std::filesystem::path ExecutablePath(const char* argv0);

} // namespace sim::platform
