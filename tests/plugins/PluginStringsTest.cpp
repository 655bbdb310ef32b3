// String tables of localized plug-ins: what they hold, and tables that do not
// hold together.

#include "PluginFixtures.h"
#include "plugins/Strings.h"
#include "plugins/writer/PluginWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::plugins;
using testing::HasSubstr;

StringTable Table(std::vector<std::uint8_t> bytes, StringKind kind,
                  std::string name = "Mod_English.STRINGS") {
    return StringTable::FromBytes(std::move(name), MappedFile::FromBuffer(std::move(bytes)), kind);
}

class StringTableKinds : public testing::TestWithParam<StringKind> {};

TEST_P(StringTableKinds, FindsEveryStringByItsID) {
    std::map<std::uint32_t, std::string> strings{{7, "Iron Sword"}, {3, ""}, {0x10000, "\x80 euro"}};
    auto table = Table(EncodeStringTable(strings, GetParam()), GetParam());
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_EQ(table.Find(7), "Iron Sword");
    EXPECT_EQ(table.Find(3), "");
    EXPECT_EQ(table.Find(0x10000), "\x80 euro");
    EXPECT_EQ(table.Find(0), ""); // no string at all
    EXPECT_EQ(table.Find(8), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StringTableKinds,
                         testing::Values(StringKind::Strings, StringKind::DLStrings, StringKind::ILStrings));

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct BadTable {
    const char* name;
    StringKind kind;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const BadTable& c) {
    return out << c.name;
}

class BrokenStringTable : public testing::TestWithParam<BadTable> {};

TEST_P(BrokenStringTable, FailsNamingTheTableAndTheEntry) {
    auto bytes = EncodeStringTable({{1, "One"}, {2, "Two"}}, GetParam().kind);
    GetParam().breakIt(bytes);
    try {
        Table(bytes, GetParam().kind);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Mod_English.STRINGS: "));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenStringTable,
    testing::Values(
        BadTable{"TooShort", StringKind::Strings, [](auto& b) { b.resize(5); },
                 "too short for a string table"},
        BadTable{"Truncated", StringKind::Strings, [](auto& b) { b.pop_back(); },
                 "its directory of 2 entries and 8 bytes of strings do not match its size of 31 bytes"},
        BadTable{"CountTooLarge", StringKind::Strings, [](auto& b) { Put32(b, 0, 0x20000000); },
                 "do not match its size"},
        BadTable{"OffsetPastTheEnd", StringKind::Strings, [](auto& b) { Put32(b, 20, 99); },
                 "entry 1 (string ID 2): offset 99 lies past the strings' end"},
        BadTable{"NoTerminator", StringKind::Strings, [](auto& b) { b.back() = 'x'; },
                 "entry 1 (string ID 2): the string has no end"},
        BadTable{"LengthTooLong", StringKind::DLStrings, [](auto& b) { Put32(b, 24 + 8, 40); },
                 "entry 1 (string ID 2): its length of 40 does not fit the table"},
        BadTable{"TwiceTheSameID", StringKind::Strings, [](auto& b) { Put32(b, 16, 1); },
                 "entry 1 (string ID 1): the string ID is listed twice"}),
    [](const auto& info) { return info.param.name; });

TEST(PluginStrings, TablesAreFoundWhateverTheirLetterCase) {
    testing_plugins::ScratchDir dir;
    std::filesystem::create_directories(dir.Path() / "Strings");
    WriteFile(dir.Path() / "Strings" / "mod_english.strings",
              EncodeStringTable({{1, "Name"}}, StringKind::Strings));
    WriteFile(dir.Path() / "Strings" / "Mod_English.DLSTRINGS",
              EncodeStringTable({{2, "Text"}}, StringKind::DLStrings));
    auto tables = OpenPluginStrings(dir.Path(), "Mod.esp", "English");
    ASSERT_TRUE(tables.strings);
    EXPECT_EQ(tables.strings->Find(1), "Name");
    ASSERT_TRUE(tables.dlStrings);
    EXPECT_EQ(tables.dlStrings->Find(2), "Text");
    EXPECT_FALSE(tables.ilStrings);
    EXPECT_FALSE(OpenPluginStrings(dir.Path(), "Mod.esp", "French").strings);
}

// The game's paths ignore letter case on every system, the folder's too.
TEST(PluginStrings, TheFolderIsFoundWhateverItsLetterCase) {
    testing_plugins::ScratchDir dir;
    std::filesystem::create_directories(dir.Path() / "strings");
    WriteFile(dir.Path() / "strings" / "Mod_English.STRINGS",
              EncodeStringTable({{1, "Name"}}, StringKind::Strings));
    auto tables = OpenPluginStrings(dir.Path(), "Mod.esp", "English");
    ASSERT_TRUE(tables.strings);
    EXPECT_EQ(tables.strings->Find(1), "Name");
}

} // namespace
