#include "platform/Platform.h"

// The message box lives in the window API, which other files keep out.
#undef NOUSER
// <windows.h> comes first: the shell headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cwctype>

namespace host::platform {

namespace {
HMODULE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

// The full path of a module; paths longer than MAX_PATH exist.
std::wstring ModulePath(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring FileNamePart(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// In the code page that MessageBoxA and the other narrow calls expect.
std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}
} // namespace

std::optional<std::filesystem::path> DocumentsFolder() {
    PWSTR buffer = nullptr;
    HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &buffer);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && buffer)
        path = std::filesystem::path(buffer);
    // Owed even when the call fails.
    CoTaskMemFree(buffer);
    return path;
}

bool RunningVrEdition() {
    auto exe = FileNamePart(ModulePath(nullptr));
    for (auto& c : exe)
        c = static_cast<wchar_t>(std::towlower(c));
    return exe.find(L"skyrimvr") != std::wstring::npos;
}

const void* FindOwnExport(const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(OwnModule(), name));
}

void* FindExecutableExport(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
}

std::string OwnModuleFileName() {
    return Narrow(FileNamePart(ModulePath(OwnModule())));
}

void ShowFatalMessageBox(const std::string& text, const std::string& caption) {
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

void TerminateProcess(int exitCode) {
    // Ends at once: no DLL detach, no static destructors of a process that is
    // already in a broken state.
    ::TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    // Only reached if the call above failed.
    ExitProcess(static_cast<UINT>(exitCode));
}

} // namespace host::platform
