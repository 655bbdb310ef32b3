#include "platform/Platform.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace host::platform {

namespace {
HMODULE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}
} // namespace

std::optional<std::filesystem::path> DocumentsFolder() {
    PWSTR buffer = nullptr;
    HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &buffer);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && buffer)
        path = std::filesystem::path(buffer);
    CoTaskMemFree(buffer);
    return path;
}

bool RunningVrEdition() {
    wchar_t buffer[MAX_PATH]{};
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    auto exe = std::filesystem::path(std::wstring(buffer, length)).filename().wstring();
    for (auto& c : exe)
        c = static_cast<wchar_t>(towlower(c));
    return exe.find(L"skyrimvr") != std::wstring::npos;
}

const void* FindOwnExport(const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(OwnModule(), name));
}

std::string OwnModuleFileName() {
    wchar_t buffer[MAX_PATH]{};
    DWORD length = GetModuleFileNameW(OwnModule(), buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, length)).filename().string();
}

void ShowFatalMessageBox(const std::string& text, const std::string& caption) {
    // Tests that cannot answer a box replace it with standard error.
    if (GetEnvironmentVariableW(L"TROVEHOLD_FATAL_TO_STDERR", nullptr, 0) > 0) {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

void TerminateProcess(int exitCode) {
    ::TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

} // namespace host::platform
