#pragma once
// A whole file as read-only bytes: mapped into memory where the file has any,
// or held in a buffer of its own (generated data, fuzz inputs).

#include "platform/Mapping.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::plugins {

// A plug-in or strings file that cannot be used; the message names the file,
// and the record and byte offset where there is one.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A path's text as UTF-8, and a path from UTF-8 text, on every system: the
// names the game's lists give are compared with the names on disk as text,
// and path::string() speaks the ANSI code page on Windows.
inline std::string PathText(const std::filesystem::path& path) {
    auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}
inline std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The text with its ASCII letters in lower case, as the game folds the names
// of its archives' paths and a file's extension.
std::string AsciiLower(std::string_view text);

// Whether the bytes are UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
// Appends a character of the Basic Multilingual Plane as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// A UTF-8 name with its letters folded, as a key: two names are one to
// Windows when their keys are equal. Windows compares file names with its own
// upper-case table; the letters folded are those of ASCII, Latin-1 and Latin
// Extended-A, which hold every letter of Windows-1252, the text of the game's
// lists. Bytes that are no UTF-8 are kept as they are.
std::string NameKey(std::string_view text);
bool SameName(std::string_view a, std::string_view b);
// Whether a name is one file's name, not a path: no separator of either
// system, no drive or stream colon, not "." or "..". The game's lists name
// files of the Data folder itself.
bool IsFileName(std::string_view name);
// The file (or folder) in dir whose UTF-8 name matches, whatever its letter
// case, as Windows finds it: the exact name first. None for a name that is
// no file name (a path, "..").
std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& dir, const std::string& name);
std::optional<std::filesystem::path> FindFolder(const std::filesystem::path& dir, const std::string& name);

class MappedFile {
public:
    MappedFile() = default;
    // Throws FileError when the file cannot be opened or mapped.
    static MappedFile Open(const std::filesystem::path& path);
    static MappedFile FromBuffer(std::vector<std::uint8_t> bytes);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
    std::size_t Size() const { return size_; }

private:
    void Release();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> buffer_;
    platform::FileView view_;
};

} // namespace sim::plugins
