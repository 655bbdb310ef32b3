#include "plugins/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sim::plugins {

namespace {
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const char* ExtensionOf(StringKind kind) {
    switch (kind) {
    case StringKind::Strings:
        return "STRINGS";
    case StringKind::DLStrings:
        return "DLSTRINGS";
    case StringKind::ILStrings:
        return "ILSTRINGS";
    }
    return "STRINGS";
}
} // namespace

StringTable StringTable::Open(const std::filesystem::path& path, StringKind kind) {
    return FromBytes(PathText(path.filename()), MappedFile::Open(path), kind);
}

StringTable StringTable::FromBytes(std::string name, MappedFile bytes, StringKind kind) {
    StringTable table;
    table.name_ = std::move(name);
    table.file_ = std::move(bytes);
    auto data = table.file_.Bytes();
    auto fail = [&](const std::string& what) { throw FileError(table.name_ + ": " + what); };
    if (data.size() < 8)
        fail("too short for a string table (" + std::to_string(data.size()) + " bytes)");
    std::uint64_t count = ReadU32(data.data());
    std::uint64_t dataSize = ReadU32(data.data() + 4);
    std::uint64_t start = 8 + 8 * count;
    if (start > data.size() || data.size() - start != dataSize)
        fail("its directory of " + std::to_string(count) + " entries and " + std::to_string(dataSize) +
             " bytes of strings do not match its size of " + std::to_string(data.size()) + " bytes");
    auto strings = data.subspan(start);
    table.strings_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t id = ReadU32(data.data() + 8 + 8 * i);
        std::uint64_t offset = ReadU32(data.data() + 12 + 8 * i);
        auto entry = [&] { return "entry " + std::to_string(i) + " (string ID " + std::to_string(id) + ")"; };
        if (offset >= strings.size())
            fail(entry() + ": offset " + std::to_string(offset) + " lies past the strings' end");
        const char* text = reinterpret_cast<const char*>(strings.data() + offset);
        std::uint64_t room = strings.size() - offset;
        std::size_t length;
        if (kind == StringKind::Strings) {
            auto* nul = static_cast<const char*>(std::memchr(text, 0, room));
            if (!nul)
                fail(entry() + ": the string has no end");
            length = static_cast<std::size_t>(nul - text);
        } else {
            if (room < 4)
                fail(entry() + ": its length runs past the strings' end");
            std::uint64_t stated = ReadU32(strings.data() + offset);
            if (stated == 0 || stated > room - 4 || text[4 + stated - 1] != 0)
                fail(entry() + ": its length of " + std::to_string(stated) + " does not fit the table");
            text += 4;
            length = static_cast<std::size_t>(stated - 1);
        }
        if (!table.strings_.emplace(id, std::string_view(text, length)).second)
            fail(entry() + ": the string ID is listed twice");
    }
    return table;
}

std::optional<std::string_view> StringTable::Find(std::uint32_t id) const {
    if (id == 0)
        return std::string_view();
    auto it = strings_.find(id);
    if (it == strings_.end())
        return std::nullopt;
    return it->second;
}

const StringTable* PluginStrings::Of(StringKind kind) const {
    const auto& table = kind == StringKind::Strings     ? strings
                        : kind == StringKind::DLStrings ? dlStrings
                                                        : ilStrings;
    return table ? &*table : nullptr;
}

std::string StringsFileName(const std::string& pluginName, const std::string& language, StringKind kind) {
    auto stem = PathText(PathOf(pluginName).stem());
    return stem + "_" + language + "." + ExtensionOf(kind);
}

PluginStrings OpenPluginStrings(const std::filesystem::path& dataDir, const std::string& pluginName,
                                const std::string& language) {
    PluginStrings tables;
    // The game finds its paths whatever their letter case, on every system:
    // "strings/" as well as "Strings/", and each table's name likewise.
    auto dir = FindFolder(dataDir, "Strings");
    if (!dir)
        return tables;
    auto open = [&](StringKind kind, std::optional<StringTable>& into) {
        if (auto path = FindInFolder(*dir, StringsFileName(pluginName, language, kind)))
            into = StringTable::Open(*path, kind);
    };
    open(StringKind::Strings, tables.strings);
    open(StringKind::DLStrings, tables.dlStrings);
    open(StringKind::ILStrings, tables.ilStrings);
    return tables;
}

} // namespace sim::plugins
