#pragma once
// A shared library loaded for good, as the script extender loads a plug-in:
// it is never unloaded, since its threads and sinks may outlive the loader.

#include <filesystem>

namespace sim::platform {

// The library's handle; throws std::runtime_error naming the path and the
// system's reason when it cannot be loaded.
void* OpenLibrary(const std::filesystem::path& path);
// The address of an exported symbol, or null.
void* FindSymbol(void* library, const char* name);

} // namespace sim::platform
