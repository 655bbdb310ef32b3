#pragma once
// Operating-system services the plug-in needs; one implementation per platform.

#include <filesystem>
#include <optional>
#include <string>

namespace host::platform {

// The current user's Documents folder. On Linux, $XDG_DOCUMENTS_DIR, else
// $HOME/Documents; none when neither is set.
std::optional<std::filesystem::path> DocumentsFolder();

// Whether the running game is the VR edition, told by the game's executable.
bool RunningVrEdition();

// An exported symbol of the module this code is linked into, or null.
const void* FindOwnExport(const char* name);

// An exported symbol of the process's executable, or null.
void* FindExecutableExport(const char* name);

// The file name (no folder) of the module this code is linked into.
std::string OwnModuleFileName();

// A modal box with only an OK button; on Linux written to standard error.
void ShowFatalMessageBox(const std::string& text, const std::string& caption);

[[noreturn]] void TerminateProcess(int exitCode);

} // namespace host::platform
