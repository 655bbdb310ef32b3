#include "platform/Folders.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace sim::platform {

namespace {
// The shell reads the user's folders from HKEY_CURRENT_USER; this process
// gets a key of its own in its place, holding only the Documents folder.
std::wstring overrideKeyPath;

void Check(LONG status, const char* what) {
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(status));
}

void SetShellFolder(const std::wstring& documents) {
    RestoreDocumentsFolder();
    overrideKeyPath = L"Software\\Trovehold\\SimulatedProfiles\\" + std::to_wstring(GetCurrentProcessId());
    HKEY root = nullptr;
    Check(RegCreateKeyExW(HKEY_CURRENT_USER, overrideKeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &root, nullptr),
          "creating a private user key");
    HKEY folders = nullptr;
    LONG status =
        RegCreateKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr);
    if (status == ERROR_SUCCESS) {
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
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, overrideKeyPath.c_str());
    overrideKeyPath.clear();
}

std::filesystem::path ExecutablePath(const char* argv0) {
    wchar_t buffer[MAX_PATH]{};
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return std::filesystem::path(std::wstring(buffer, length));
    return std::filesystem::absolute(argv0);
}

} // namespace sim::platform
