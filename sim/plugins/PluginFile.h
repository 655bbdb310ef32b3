#pragma once
// One Skyrim plug-in file (.esm, .esp, .esl) as the game's loader reads it:
// the TES4 header, then records walked through their groups by size. Records
// are read in place; only compressed ones are inflated, into a caller's buffer.

#include "plugins/MappedFile.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::plugins {

using Signature = std::uint32_t;
constexpr Signature Sig(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}
// "WEAP", or the bytes in hex when they are no text.
std::string SignatureText(Signature sig);

inline constexpr std::uint32_t kMasterFlag = 0x1;
inline constexpr std::uint32_t kLocalizedFlag = 0x80;
inline constexpr std::uint32_t kLightFlag = 0x200;
inline constexpr std::uint32_t kDeletedFlag = 0x20;
inline constexpr std::uint32_t kIgnoredFlag = 0x1000;
inline constexpr std::uint32_t kCompressedFlag = 0x40000;
// Weapons, armour, miscellaneous items and keys.
inline constexpr std::uint32_t kNonPlayableFlag = 0x4;
inline constexpr std::size_t kHeaderSize = 24;

// What a load goes on with: a record the game would pass over, told once.
struct Diagnostics {
    std::vector<std::string> warnings;
    void Warn(std::string text) { warnings.push_back(std::move(text)); }
};

struct FileHeader {
    std::uint32_t flags = 0;
    float version = 0;
    std::uint32_t recordCount = 0;
    std::uint32_t nextObjectID = 0;
    std::string author;
    std::string description;               // as its bytes are (Windows-1252)
    std::vector<std::string> masters;      // as their bytes are (Windows-1252): see DecodeWindows1252
    std::vector<std::uint32_t> overridden; // ONAM
    std::size_t end = 0;                   // offset of the first group
};

struct Subrecord {
    Signature type = 0;
    std::span<const std::uint8_t> data;
    std::size_t offset = 0; // of its header, within the record's (inflated) body

    // Inline: a load reads several of each record's fields.
    std::optional<std::uint32_t> U32(std::size_t at = 0) const {
        if (data.size() < at + 4)
            return std::nullopt;
        const auto* p = data.data() + at;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::optional<std::uint16_t> U16(std::size_t at = 0) const {
        if (data.size() < at + 2)
            return std::nullopt;
        return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    }
    std::optional<std::uint8_t> U8(std::size_t at = 0) const {
        if (data.size() < at + 1)
            return std::nullopt;
        return data[at];
    }
    std::optional<float> F32(std::size_t at = 0) const;
    // Up to the first NUL, or the whole data when it has none.
    std::string_view Text() const {
        auto* begin = reinterpret_cast<const char*>(data.data());
        auto* nul = static_cast<const char*>(std::memchr(begin, 0, data.size()));
        return {begin, nul ? static_cast<std::size_t>(nul - begin) : data.size()};
    }
};

struct Record {
    Signature type = 0;
    std::uint32_t flags = 0;
    std::uint32_t formID = 0; // as the file writes it
    std::uint16_t formVersion = 0;
    std::size_t offset = 0;             // of the record's header in the file
    std::uint32_t cell = 0;             // the CELL whose children group holds it (file-local), or 0
    std::int32_t groupType = -1;        // of the innermost group holding it
    std::span<const std::uint8_t> body; // inflated when the record is compressed
};

// Subrecords of one record body, XXXX sizes applied. A subrecord running past
// the body ends the walk with an error.
class SubrecordReader {
public:
    explicit SubrecordReader(std::span<const std::uint8_t> body) : body_(body) {}
    // False at the end; throws FileError-free: a fault is kept in Error().
    bool Next(Subrecord& out);
    const std::string& Error() const { return error_; }

private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
    std::string error_;
};

class PluginFile {
public:
    // Maps the file and reads its header; throws FileError naming the file.
    static PluginFile Open(const std::filesystem::path& path);
    static PluginFile FromBytes(std::string name, MappedFile bytes);

    const std::string& Name() const { return name_; }
    const FileHeader& Header() const { return header_; }
    std::size_t Size() const { return file_.Size(); }
    // Light: the flag, or the .esl extension. Master: the flag, or .esm/.esl.
    bool IsLight() const;
    bool IsMaster() const;
    bool IsLocalized() const { return (header_.flags & kLocalizedFlag) != 0; }

    // Every record after the header, in file order. Deleted and ignored
    // records and those that cannot be read (bad zlib stream, broken
    // subrecords) are skipped, each with a warning; a broken layout of groups
    // or records throws FileError naming the file and the offset.
    void ForEachRecord(const std::function<void(const Record&)>& visit, Diagnostics& diagnostics) const;
    // The same walk without the bodies: headers only (body empty), nothing
    // inflated or checked inside a record; ReadRecord reads one later. Every
    // record is handed out, deleted and ignored ones too: what the game makes
    // of those depends on the record's kind, which the caller knows.
    void ForEachRecordHeader(const std::function<void(const Record&)>& visit) const;
    // The record whose header is at offset, as ForEachRecord gave it; none
    // (with a warning) when it cannot be read. scratch holds an inflated body,
    // and nothing else is kept: a record costs its reader its inflated size,
    // however many subrecords it holds (walk them with a SubrecordReader).
    std::optional<Record> ReadRecord(std::size_t offset, std::vector<std::uint8_t>& scratch,
                                     Diagnostics& diagnostics) const;
    // "Blank.esm: record CELL 0x00000CF9 at offset 0x10094"
    std::string Where(const Record& record) const;

private:
    PluginFile(std::string name, MappedFile file) : name_(std::move(name)), file_(std::move(file)) {}
    void ReadHeader();
    [[noreturn]] void Fail(std::size_t offset, const std::string& what) const;
    // The record at offset with its body; a body fault gives false and a warning.
    bool Body(Record& record, std::vector<std::uint8_t>& scratch, Diagnostics& diagnostics) const;
    void Walk(const std::function<void(Record&)>& visit) const;

    std::string name_;
    MappedFile file_;
    FileHeader header_;
};

// Windows-1252 text, as Plugins.txt, Skyrim.ccc, Skyrim.ini and MAST
// subrecords hold the names of files, as UTF-8, the text of names on disk.
// Every byte decodes: the five that 1252 leaves undefined become the C1
// controls of the same value, as libloadorder's decoder (encoding_rs,
// WHATWG's windows-1252) reads them.
std::string DecodeWindows1252(std::string_view text);

// Inflates a zlib stream into exactly `size` bytes, the start of `out` (which
// only grows, so that a reused buffer is not cleared each time); false on any
// fault or a different length. The reason goes to `error`.
bool Inflate(std::span<const std::uint8_t> stream, std::size_t size, std::vector<std::uint8_t>& out,
             std::string& error);

} // namespace sim::plugins
