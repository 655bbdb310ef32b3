// The game's resource archives: what the writer lays out the reader finds and
// inflates, and a broken archive is an error naming it and the offset.

#include "plugins/Archive.h"
#include "PluginFixtures.h"
#include "plugins/writer/ArchiveWriter.h"
#include "plugins/writer/PluginWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::plugins;
using testing::HasSubstr;

std::vector<std::uint8_t> Text(std::string_view text) {
    return {text.begin(), text.end()};
}

// Bytes that compress: a string table's text repeats itself.
std::vector<std::uint8_t> Filler(std::size_t size, char seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + (i % 13));
    return out;
}

struct Layout {
    const char* name;
    std::uint32_t version;
    bool compress, embedNames;
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class ArchiveLayouts : public testing::TestWithParam<Layout> {};

TEST_P(ArchiveLayouts, FindsAndInflatesEachFileWhateverItsCase) {
    auto layout = GetParam();
    ArchiveWriter writer({layout.version, layout.compress, layout.embedNames});
    writer.Add("Strings/Skyrim_English.STRINGS", Filler(5000, 'a'));
    writer.Add("strings/update_english.dlstrings", Filler(300, 'k'), !layout.compress);
    writer.Add("Meshes\\Clutter\\Bowl.nif", Text("bowl"));
    writer.Add("interface/fonts.swf", {});
    // Enough files in one folder that a binary search over unsorted records would miss some.
    for (int i = 0; i < 300; ++i)
        writer.Add("textures/t" + std::to_string(i) + ".dds", Text(std::to_string(i)));
    auto archive = Archive::FromBytes("Test.bsa", MappedFile::FromBuffer(writer.Bytes()));

    bool lz4 = layout.version == 105 && !ArchivesReadLz4();
    auto read = [&](std::string_view folder, std::string_view file) -> std::vector<std::uint8_t> {
        auto entry = archive.Find(folder, file);
        EXPECT_TRUE(entry) << folder << "\\" << file;
        if (!entry)
            return {};
        if (lz4 && entry->compressed) {
            EXPECT_THROW(archive.Read(*entry), NoLz4Error);
            return {};
        }
        return archive.Read(*entry);
    };
    auto table = read("STRINGS", "skyrim_english.strings");
    if (!(lz4 && layout.compress)) {
        EXPECT_EQ(table, Filler(5000, 'a'));
    }
    auto other = read("Strings", "Update_English.DLSTRINGS");
    if (!(lz4 && !layout.compress)) {
        EXPECT_EQ(other, Filler(300, 'k'));
    }
    for (int i = 0; i < 300; i += 37) {
        auto bytes = read("Textures", "T" + std::to_string(i) + ".DDS");
        if (!(lz4 && layout.compress)) {
            EXPECT_EQ(bytes, Text(std::to_string(i)));
        }
    }
    if (!(lz4 && layout.compress)) {
        EXPECT_EQ(read("meshes/clutter", "bowl.nif"), Text("bowl"));
        EXPECT_TRUE(read("interface", "fonts.swf").empty());
    }
    EXPECT_FALSE(archive.Find("strings", "dawnguard_english.strings"));
    EXPECT_FALSE(archive.Find("meshes", "bowl.nif"));
    EXPECT_FALSE(archive.Find("sound", "bowl.nif"));
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveLayouts,
                         testing::Values(Layout{"LE_Compressed", 104, true, false},
                                         Layout{"LE_Stored", 104, false, false},
                                         Layout{"SE_Compressed", 105, true, false},
                                         Layout{"SE_Stored_EmbeddedNames", 105, false, true},
                                         Layout{"SE_Compressed_EmbeddedNames", 105, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveFaults, ABuildWithoutLz4SaysSoOnce) {
    if (ArchivesReadLz4())
        GTEST_SKIP() << "this build reads LZ4 archives";
    ArchiveWriter writer({105, true, false});
    writer.Add("strings/a_english.strings", Filler(100, 'a'));
    auto archive = Archive::FromBytes("SE.bsa", MappedFile::FromBuffer(writer.Bytes()));
    try {
        archive.Read(*archive.Find("strings", "a_english.strings"));
        FAIL() << "read an LZ4 file without LZ4";
    } catch (const NoLz4Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("this build reads no LZ4 archives; use the Linux or MSVC build"));
    }
}

// A fault written into a good archive, and what the error must say.
struct Breakage {
    const char* name;
    std::uint32_t version;
    void (*apply)(std::vector<std::uint8_t>&);
    const char* message;
    bool atOpen;
};

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One folder, one file: the folder record at 36, its file record after the folder's name.
constexpr std::size_t kFileRecordV104 = 36 + 16 + 1 + 8; // "strings" with its length and NUL
constexpr std::size_t kFileRecordV105 = 36 + 24 + 1 + 8;

// Where the one file's data starts: its inflated size, then the stream.
std::size_t DataAt(const std::vector<std::uint8_t>& b, std::size_t record) {
    return b[record + 12] | b[record + 13] << 8 | b[record + 14] << 16 |
           static_cast<std::size_t>(b[record + 15]) << 24;
}

void PrintTo(const Breakage& breakage, std::ostream* out) {
    *out << breakage.name;
}

class BrokenArchives : public testing::TestWithParam<Breakage> {};

TEST_P(BrokenArchives, AreAnErrorNamingTheArchiveAndTheOffset) {
    auto breakage = GetParam();
    // Faults of the header and the records are found without inflating anything.
    if (std::string_view(breakage.message).find("LZ4") != std::string_view::npos ||
        (breakage.version == 105 && std::string_view(breakage.name).starts_with("Lz4")))
        if (!ArchivesReadLz4())
            GTEST_SKIP() << "this build reads no LZ4 archives";
    ArchiveWriter writer({breakage.version, true, false});
    writer.Add("strings/mod_english.strings", Filler(2000, 'a'));
    auto bytes = writer.Bytes();
    breakage.apply(bytes);
    try {
        auto archive = Archive::FromBytes("Broken.bsa", MappedFile::FromBuffer(std::move(bytes)));
        ASSERT_FALSE(breakage.atOpen) << "opened";
        auto entry = archive.Find("strings", "mod_english.strings");
        if (entry)
            archive.Read(*entry);
        FAIL() << "read a broken archive";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Broken.bsa: at offset 0x"));
        EXPECT_THAT(e.what(), HasSubstr(breakage.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BrokenArchives,
    testing::Values(
        Breakage{"CutInItsHeader", 105, [](auto& b) { b.resize(20); }, "no BSA header", true},
        Breakage{"NotABsa", 105, [](auto& b) { b[0] = 'X'; }, "no BSA header", true},
        Breakage{"OfAnotherGame", 105, [](auto& b) { Put32(b, 4, 103); }, "version 103", true},
        Breakage{"OfTheXbox", 105, [](auto& b) { b[12] |= 0x40; }, "Xbox", true},
        Breakage{"MoreFoldersThanItHolds", 105, [](auto& b) { Put32(b, 16, 0x10000000); },
                 "folder records run past its end", true},
        Breakage{"FolderRecordsPastTheEnd", 104, [](auto& b) { Put32(b, 36 + 12, 0x7FFFFFF0); },
                 "lie past the archive's end", false},
        Breakage{"MoreFilesInTheFolderThanFit", 105, [](auto& b) { Put32(b, 36 + 8, 0x00FFFFFF); },
                 "file records run past the archive's end", false},
        Breakage{"FileDataPastTheEnd", 104, [](auto& b) { Put32(b, kFileRecordV104 + 12, 0x7FFFFF00); },
                 "run past the archive's end", false},
        Breakage{"HugeInflatedSize", 104, [](auto& b) { Put32(b, DataAt(b, kFileRecordV104), 0x7FFFFFFF); },
                 "more than any file it holds", false},
        Breakage{"InflatedSizeThatLies", 104, [](auto& b) { Put32(b, DataAt(b, kFileRecordV104), 1999); },
                 "inflates to more than its stated 1999 bytes", false},
        Breakage{"BrokenZlibStream", 104, [](auto& b) { b[DataAt(b, kFileRecordV104) + 4] = 0; },
                 "its zlib stream is broken", false},
        Breakage{"BrokenLz4Frame", 105, [](auto& b) { b[DataAt(b, kFileRecordV105) + 4] = 0; },
                 "its LZ4 frame is broken", false},
        Breakage{"Lz4SizeThatLies", 105, [](auto& b) { Put32(b, DataAt(b, kFileRecordV105), 2001); },
                 "inflates to 2000 bytes, not the stated 2001", false},
        Breakage{"CutLz4Frame", 105, [](auto& b) { b.resize(b.size() - 6); }, "run past the archive's end",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
