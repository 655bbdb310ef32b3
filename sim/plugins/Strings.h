#pragma once
// A localized plug-in's string tables (Strings/<plugin>_<language>.STRINGS,
// .DLSTRINGS, .ILSTRINGS): string IDs to their text, as its bytes are.

#include "plugins/MappedFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sim::plugins {

enum class StringKind { Strings, DLStrings, ILStrings };

class StringTable {
public:
    StringTable() = default;
    // Reads and checks the whole directory; throws FileError naming the file
    // and the entry when the table does not hold together.
    static StringTable Open(const std::filesystem::path& path, StringKind kind);
    static StringTable FromBytes(std::string name, MappedFile bytes, StringKind kind);

    // ID 0 is the empty string; an ID the table lacks gives none.
    std::optional<std::string_view> Find(std::uint32_t id) const;
    std::size_t Count() const { return strings_.size(); }
    const std::string& Name() const { return name_; }
    // Where it was found: its loose file, or the archive that holds it.
    const std::string& Source() const { return source_.empty() ? name_ : source_; }
    void SetSource(std::string source) { source_ = std::move(source); }
    std::span<const std::uint8_t> Data() const { return file_.Bytes(); }

private:
    std::string name_, source_;
    MappedFile file_;
    std::unordered_map<std::uint32_t, std::string_view> strings_;
};

// The three tables of one plug-in, those that exist.
struct PluginStrings {
    std::optional<StringTable> strings, dlStrings, ilStrings;
    const StringTable* Of(StringKind kind) const;
};

// The tables of a localized plug-in from `dataDir`/Strings; missing ones stay
// empty. Throws FileError when a table that exists does not hold together.
PluginStrings OpenPluginStrings(const std::filesystem::path& dataDir, const std::string& pluginName,
                                const std::string& language);

// The file name of one table: "Skyrim_English.DLSTRINGS".
std::string StringsFileName(const std::string& pluginName, const std::string& language, StringKind kind);

} // namespace sim::plugins
