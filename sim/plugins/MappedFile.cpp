#include "plugins/MappedFile.h"

#include "platform/Mapping.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace sim::plugins {

namespace {
std::string Name(const std::filesystem::path& path) {
    return PathText(path.filename());
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-case letter of a code point, for the letters of Windows-1252 and
// their neighbours: Windows compares file names with its own upper-case
// table, and a name the game's lists give is 1252 text. The Windows build has
// no Unicode library (no ICU for MinGW), so the few ranges are here.
char32_t FoldLetter(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c < 0xC0)
        return c;
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 32; // Latin-1 capitals, not the multiplication sign
    if (c == 0x178)
        return 0xFF; // Ÿ
    // Latin Extended-A: capitals and small letters alternate.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c + 1 : c;
    return c;
}

std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& dir, const std::string& name,
                                               bool folder) {
    if (!IsFileName(name))
        return std::nullopt;
    std::error_code ec;
    auto kind = [&](const std::filesystem::path& p) {
        return folder ? std::filesystem::is_directory(p, ec) : std::filesystem::is_regular_file(p, ec);
    };
    // From the folder's listing, so that the name is the one on disk even where
    // the file system itself ignores case (Windows, macOS): the name given, as
    // written, wins over one that differs only in case.
    auto key = NameKey(name);
    std::optional<std::filesystem::path> folded;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        auto entryName = PathText(entry.path().filename());
        if (entryName == name && kind(entry.path()))
            return entry.path();
        if (!folded && NameKey(entryName) == key && kind(entry.path()))
            folded = entry.path();
    }
    return folded;
}

} // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsValidUtf8(std::string_view text) {
    // Most names are plain ASCII: eight bytes at a time until one is not.
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || i + n >= text.size() + (n == 0))
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string NameKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 0;
        if (n == 0 || i + n > text.size() || !IsValidUtf8(text.substr(i, n))) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t code = n == 2 ? (c & 0x1F) << 6 | (text[i + 1] & 0x3F)
                               : (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
        AppendUtf8(out, FoldLetter(code));
        i += n;
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b))
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    return NameKey(a) == NameKey(b);
}

bool IsFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& dir, const std::string& name) {
    return FindEntry(dir, name, false);
}

std::optional<std::filesystem::path> FindFolder(const std::filesystem::path& dir, const std::string& name) {
    return FindEntry(dir, name, true);
}

MappedFile MappedFile::FromBuffer(std::vector<std::uint8_t> bytes) {
    MappedFile file;
    file.buffer_ = std::move(bytes);
    file.data_ = file.buffer_.data();
    file.size_ = file.buffer_.size();
    return file;
}

MappedFile MappedFile::Open(const std::filesystem::path& path) {
    platform::FileView view;
    try {
        view = platform::MapFile(path);
    } catch (const std::runtime_error& e) {
        throw FileError(Name(path) + ": " + e.what());
    }
    MappedFile file;
    file.view_ = view;
    file.data_ = view.data;
    file.size_ = view.size;
    file.mapped_ = view.data != nullptr;
    return file;
}

void MappedFile::Release() {
    if (mapped_)
        platform::UnmapFile(view_);
    view_ = {};
}

MappedFile::MappedFile(MappedFile&& other) noexcept {
    *this = std::move(other);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        buffer_ = std::move(other.buffer_);
        mapped_ = std::exchange(other.mapped_, false);
        size_ = std::exchange(other.size_, 0);
        data_ = mapped_ ? std::exchange(other.data_, nullptr) : buffer_.data();
        other.data_ = nullptr;
        view_ = std::exchange(other.view_, {});
    }
    return *this;
}

MappedFile::~MappedFile() {
    Release();
}

} // namespace sim::plugins
