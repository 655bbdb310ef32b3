#include "platform/Library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace sim::platform {

void* OpenLibrary(const std::filesystem::path& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error("cannot load " + path.string() + ": " + dlerror());
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

} // namespace sim::platform
