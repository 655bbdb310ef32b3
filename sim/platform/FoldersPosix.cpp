#include "platform/Folders.h"

#include <cstdlib>

namespace sim::platform {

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
    if (documentsRedirected)
        unsetenv("XDG_DOCUMENTS_DIR");
    documentsRedirected = false;
}

std::filesystem::path ExecutablePath(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0) : self;
}

} // namespace sim::platform
