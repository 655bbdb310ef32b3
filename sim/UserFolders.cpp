/*
 * Points the process at another Documents folder by changing what a lookup reads: a registry
 * override on Windows, environment variables elsewhere. On Windows both redirecting and removing
 * go through one helper, which first undoes any earlier override. Each platform keeps one
 * file-level variable that tells the restore whether there is anything to undo.
 */
#include "UserFolders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sim {

#ifdef _WIN32

namespace {
// The shell reads the user's folders from HKEY_CURRENT_USER; this process
// gets a key of its own in its place, holding only the Documents folder.
std::wstring overrideKeyPath;

void Check(LONG status, const char* what) {
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(status));
}

void SetShellFolder(const std::wstring& documents) {
    // An override still in force would send the key creation below into the old private key
    // instead of the user's real one.
    RestoreDocumentsFolder();
    overrideKeyPath = L"Software\\Trovehold\\SimulatedProfiles\\" + std::to_wstring(GetCurrentProcessId());
    HKEY root = nullptr;
    Check(RegCreateKeyExW(HKEY_CURRENT_USER, overrideKeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &root, nullptr),
          "creating a private user key");
    HKEY folders = nullptr;
    // From here the status is carried along, not checked at once, so that both keys are closed
    // before a failure throws.
    LONG status =
        RegCreateKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and counts the ending null: four characters give (4 + 1) * 2 = 10.
        status =
            RegSetValueExW(folders, L"Personal", 0, REG_SZ, reinterpret_cast<const BYTE*>(documents.c_str()),
                           static_cast<DWORD>((documents.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(folders);
    }
    if (status == ERROR_SUCCESS)
        status = RegOverridePredefKey(HKEY_CURRENT_USER, root);
    RegCloseKey(root);
    Check(status, "moving the Documents folder");
}
} // namespace

void RedirectDocumentsFolder(const std::filesystem::path& folder) {
    SetShellFolder(std::filesystem::absolute(folder).wstring());
}

void RemoveDocumentsFolder() {
    // The shell gives no folder that does not exist.
    SetShellFolder((std::filesystem::temp_directory_path() / "trovehold-no-documents" / "missing").wstring());
}

void RestoreDocumentsFolder() {
    if (overrideKeyPath.empty())
        return;
    // The override goes first, since the path to delete lies under the real key.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, overrideKeyPath.c_str());
    overrideKeyPath.clear();
}

#else

namespace {
bool documentsRedirected = false;
} // namespace

void RedirectDocumentsFolder(const std::filesystem::path& folder) {
    setenv("XDG_DOCUMENTS_DIR", std::filesystem::absolute(folder).c_str(), 1);
    documentsRedirected = true;
}

void RemoveDocumentsFolder() {
    // The platform layer falls back to $HOME/Documents.
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("HOME");
}

void RestoreDocumentsFolder() {
    // With no redirect before it, a call leaves the environment untouched.
    if (documentsRedirected)
        unsetenv("XDG_DOCUMENTS_DIR");
    documentsRedirected = false;
}

#endif

} // namespace sim
