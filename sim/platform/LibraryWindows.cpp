#include "platform/Library.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace sim::platform {

void* OpenLibrary(const std::filesystem::path& path) {
    auto* module = LoadLibraryW(path.wstring().c_str());
    if (!module)
        throw std::runtime_error("cannot load " + path.string() + ": error " +
                                 std::to_string(GetLastError()));
    return module;
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

} // namespace sim::platform
