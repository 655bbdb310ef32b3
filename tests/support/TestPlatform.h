#pragma once
// What a test needs of the operating system to give each process its own
// folder and to get through the plug-in's fatal report unattended.

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// A new, empty folder under the system's temporary folder.
std::filesystem::path MakeTemporaryFolder(const std::string& prefix);

// Whether taking away a file's read permission keeps this process from reading
// it: not when it runs as root, and not on Windows, where the permission bits
// only mark a file read-only.
bool PermissionsStopThisProcess();
// Whether std::filesystem makes symbolic links: not on Windows with MinGW's
// standard library.
bool CanMakeSymlinks();

// A message box as the user would have seen it.
struct ShownMessageBox {
    std::string caption;
    std::string text;
    std::vector<int> buttons; // control IDs
};
inline constexpr int kOkButton = 1; // IDOK

// While alive, every message box that this thread opens is written to
// standard error as "[caption] text", recorded, and closed with its first
// button, so that a fatal report cannot wait for a user who is not there.
// On Linux the platform layer writes the box to standard error itself.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer();
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    const std::vector<ShownMessageBox>& Shown() const { return shown_; }

private:
    void* hook_ = nullptr;
    std::vector<ShownMessageBox> shown_;
    std::vector<ShownMessageBox>* outer_ = nullptr;
};

} // namespace support
