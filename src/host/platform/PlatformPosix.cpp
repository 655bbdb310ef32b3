/*
 * Answers the plug-in's questions to the system through the environment, the dynamic loader and
 * /proc. OwnModulePath finds the file that holds ModuleAnchor, and the module's name and export
 * lookups build on it. Failures come back as empty or null results, not exceptions.
 */
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace host::platform {

namespace {
// Any address inside this module tells the loader which module it is.
void ModuleAnchor() {}

std::string OwnModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}
} // namespace

std::optional<std::filesystem::path> DocumentsFolder() {
    if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg)
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / "Documents";
    return std::nullopt;
}

bool RunningVrEdition() {
    std::error_code ec;
    // If the link can't be read, the path is empty and the answer is false.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    return exe.find("SkyrimVR") != std::string::npos;
}

const void* FindOwnExport(const char* name) {
    auto path = OwnModulePath();
    // RTLD_NOLOAD yields a handle only for a module already in memory, so no second copy is
    // loaded.
    void* self = dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!self)
        self = dlopen(nullptr, RTLD_NOW);
    const void* symbol = self ? dlsym(self, name) : nullptr;
    // Gives back just the reference taken above; the module stays loaded, so the symbol remains
    // valid.
    if (self)
        dlclose(self);
    return symbol;
}

void* FindExecutableExport(const char* name) {
    void* executable = dlopen(nullptr, RTLD_NOW);
    void* symbol = executable ? dlsym(executable, name) : nullptr;
    if (executable)
        dlclose(executable);
    return symbol;
}

std::string OwnModuleFileName() {
    return std::filesystem::path(OwnModulePath()).filename().string();
}

void ShowFatalMessageBox(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

void TerminateProcess(int exitCode) {
    std::_Exit(exitCode);
}

} // namespace host::platform
