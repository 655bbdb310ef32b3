// The plug-in file reader, on files the game's tools made and on files
// written here for each record layout and each fault.

#include "plugins/PluginFile.h"
#include "PluginFixtures.h"
#include "plugins/writer/PluginWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

using namespace sim::plugins;
using testing::HasSubstr;
using testing_plugins::FixturesDir;
using testing_plugins::ReadAll;

struct Walked {
    std::vector<Record> records;
    std::vector<std::vector<std::uint8_t>> bodies;
    Diagnostics diagnostics;
};

Walked Walk(const PluginFile& file) {
    Walked w;
    file.ForEachRecord(
        [&](const Record& r) {
            w.records.push_back(r);
            w.bodies.emplace_back(r.body.begin(), r.body.end());
        },
        w.diagnostics);
    return w;
}

PluginFile FromBytes(std::string name, std::vector<std::uint8_t> bytes) {
    return PluginFile::FromBytes(std::move(name), MappedFile::FromBuffer(std::move(bytes)));
}

std::vector<Subrecord> SubsOf(std::span<const std::uint8_t> body) {
    std::vector<Subrecord> subs;
    SubrecordReader reader(body);
    Subrecord sub;
    while (reader.Next(sub))
        subs.push_back(sub);
    EXPECT_EQ(reader.Error(), "");
    return subs;
}

// --- The real files -------------------------------------------------------------

struct FixtureCase {
    const char* file;
    std::uint32_t flags;
    float version;
    std::uint32_t recordCount;
    const char* author;
    std::vector<std::string> masters;
    std::size_t records;
    std::uint32_t firstID, lastID;
};

std::ostream& operator<<(std::ostream& out, const FixtureCase& c) {
    return out << c.file;
}

class RealPluginFile : public testing::TestWithParam<FixtureCase> {};

TEST_P(RealPluginFile, HeaderAndRecordsAreReadToTheEnd) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    const auto& c = GetParam();
    auto file = PluginFile::Open(FixturesDir() / c.file);
    EXPECT_EQ(file.Header().flags, c.flags);
    EXPECT_FLOAT_EQ(file.Header().version, c.version);
    EXPECT_EQ(file.Header().recordCount, c.recordCount);
    EXPECT_EQ(file.Header().author, c.author);
    EXPECT_EQ(file.Header().masters, c.masters);
    auto walked = Walk(file);
    EXPECT_THAT(walked.diagnostics.warnings, testing::IsEmpty());
    ASSERT_EQ(walked.records.size(), c.records);
    EXPECT_EQ(walked.records.front().formID, c.firstID);
    EXPECT_EQ(walked.records.back().formID, c.lastID);
    for (auto& body : walked.bodies)
        SubsOf(body);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealPluginFile,
    testing::Values(
        FixtureCase{"Blank.esm", 0x1, 0.94f, 15, "", {}, 10, 0xCF9, 0xCF8},
        FixtureCase{"Blank.esp", 0x0, 0.94f, 7, "", {}, 6, 0xCEC, 0xCF1},
        FixtureCase{"Blank.esl", 0x200, 1.7f, 7, "DEFAULT", {}, 6, 0xCEC, 0xCF1},
        FixtureCase{"Blank - Different.esm", 0x1, 0.94f, 10, "", {}, 9, 0xCEF, 0xCF7},
        FixtureCase{"Blank - Master Dependent.esm", 0x1, 0.94f, 9, "", {"Blank.esm"}, 8, 0xCF0, 0x01000CED},
        FixtureCase{"Blank - Plugin Dependent.esp", 0x0, 0.94f, 3, "", {"Blank.esp"}, 2, 0xCEC, 0x01000CE7},
        FixtureCase{"Blank - Different Plugin Dependent.esp",
                    0x0,
                    0.94f,
                    2,
                    "",
                    {"Blank - Different.esp"},
                    1,
                    0xCEB,
                    0xCEB}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(RealPluginFiles, OversizedOnamAfterXXXXAndTheCompressedCell) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    auto file = PluginFile::Open(FixturesDir() / "Blank.esm");
    EXPECT_EQ(file.Header().description, "v5.0");
    EXPECT_EQ(file.Header().overridden.size(), 16384u);
    EXPECT_EQ(file.Header().end, 0x1004Cu);
    auto walked = Walk(file);
    const auto& cell = walked.records.front();
    EXPECT_EQ(cell.type, Sig("CELL"));
    EXPECT_EQ(cell.offset, 0x10094u);
    EXPECT_EQ(cell.groupType, 3);
    ASSERT_EQ(cell.body.size(), 149u);
    auto subs = SubsOf(walked.bodies.front());
    ASSERT_EQ(subs.size(), 5u);
    EXPECT_EQ(subs[0].Text(), "TestInteriorCell");
    EXPECT_EQ(subs[1].type, Sig("DATA"));
    EXPECT_EQ(subs[1].U16(), 1u);
    EXPECT_EQ(subs[2].data.size(), 92u);
}

TEST(RealPluginFiles, DescriptionKeepsItsWindows1252Bytes) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    for (auto name : {"Blank.esp", "Blank.esl"})
        EXPECT_EQ(PluginFile::Open(FixturesDir() / name).Header().description, "\x80\x83\x8A") << name;
}

struct KindCase {
    const char* source;
    const char* nameAs;
    bool light, master;
};

class RealPluginKind : public testing::TestWithParam<KindCase> {};

TEST_P(RealPluginKind, LightAndMasterFromFlagsAndExtension) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    auto file = FromBytes(GetParam().nameAs, ReadAll(FixturesDir() / GetParam().source));
    EXPECT_EQ(file.IsLight(), GetParam().light);
    EXPECT_EQ(file.IsMaster(), GetParam().master);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealPluginKind,
                         testing::Values(KindCase{"Blank.esl", "Blank.esl", true, true},
                                         KindCase{"Blank.esl", "X.esp", true, false},
                                         KindCase{"Blank.esl", "X.esm", true, true},
                                         KindCase{"Blank.esm", "X.esp", false, true},
                                         KindCase{"Blank.esp", "X.esm", false, true},
                                         KindCase{"Blank.esp", "Blank.esp", false, false},
                                         KindCase{"Blank.esp", "X.esl.ghost", true, true}));

// --- Files written here ----------------------------------------------------------

PluginWriter::Options Esp() {
    PluginWriter::Options options;
    options.masters = {"Skyrim.esm"};
    return options;
}

TEST(PluginFileReader, OversizedSubrecordAfterXXXXRoundTrips) {
    PluginWriter writer(Esp());
    std::vector<std::uint8_t> big(70000, 0xAB);
    writer.Add(Sig("MISC"), 0x01000800,
               Fields().Text(Sig("EDID"), "Big").Raw(Sig("VMAD"), big).Text(Sig("FULL"), "Gem"));
    auto walked = Walk(FromBytes("Big.esp", writer.Bytes()));
    ASSERT_EQ(walked.records.size(), 1u);
    auto subs = SubsOf(walked.bodies[0]);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].type, Sig("VMAD"));
    EXPECT_EQ(subs[1].data.size(), 70000u);
    EXPECT_EQ(subs[2].Text(), "Gem");
}

TEST(PluginFileReader, CompressedRecordsAreInflated) {
    PluginWriter writer(Esp());
    writer.Add(Sig("WEAP"), 0x01000800, Fields().Text(Sig("EDID"), "Packed").Text(Sig("FULL"), "Sword"), 0,
               true);
    writer.Add(Sig("WEAP"), 0x01000801, Fields().Text(Sig("EDID"), "Plain"));
    auto walked = Walk(FromBytes("Packed.esp", writer.Bytes()));
    ASSERT_EQ(walked.records.size(), 2u);
    EXPECT_TRUE(walked.records[0].flags & kCompressedFlag);
    auto subs = SubsOf(walked.bodies[0]);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].Text(), "Packed");
    EXPECT_EQ(subs[1].Text(), "Sword");
}

TEST(PluginFileReader, DeletedAndIgnoredRecordsAreDroppedEachWithAWarning) {
    PluginWriter writer(Esp());
    writer.Add(Sig("MISC"), 0x01000800, Fields().Text(Sig("EDID"), "Kept"));
    writer.Add(Sig("MISC"), 0x01000801, Fields(), kDeletedFlag);
    writer.Add(Sig("MISC"), 0x01000802, Fields().Text(Sig("EDID"), "Ignored"), kIgnoredFlag);
    auto file = FromBytes("Gone.esp", writer.Bytes());
    auto walked = Walk(file);
    ASSERT_EQ(walked.records.size(), 1u);
    EXPECT_EQ(walked.records[0].formID, 0x01000800u);
    EXPECT_THAT(
        walked.diagnostics.warnings,
        testing::ElementsAre("Gone.esp: record MISC 0x01000801 at offset 0x94: marked deleted: it holds "
                             "no fields to read (skipped)",
                             "Gone.esp: record MISC 0x01000802 at offset 0xAC: marked ignored: the game "
                             "passes over it (skipped)"));
    // The walk of headers hands every record out: its flags say what it is.
    std::vector<std::uint32_t> flags;
    file.ForEachRecordHeader([&](const Record& record) { flags.push_back(record.flags); });
    EXPECT_THAT(flags, testing::ElementsAre(0u, kDeletedFlag, kIgnoredFlag));
}

TEST(PluginFileReader, ReferencesKnowTheirCell) {
    PluginWriter writer(Esp());
    writer.AddCell(0x01000900, Fields().Text(Sig("EDID"), "Home").U16(Sig("DATA"), 1));
    writer.AddReference(0x01000900, Sig("REFR"), 0x01000901, Fields().U32(Sig("NAME"), 0x01000800));
    writer.AddReference(0x01000900, Sig("ACHR"), 0x01000902, Fields().U32(Sig("NAME"), 0x01000801), 0x400);
    auto walked = Walk(FromBytes("Cell.esp", writer.Bytes()));
    ASSERT_EQ(walked.records.size(), 3u);
    EXPECT_EQ(walked.records[0].cell, 0u);
    EXPECT_EQ(walked.records[1].type, Sig("ACHR"));
    EXPECT_EQ(walked.records[1].groupType, 8);
    EXPECT_EQ(walked.records[2].groupType, 9);
    EXPECT_EQ(walked.records[1].cell, 0x01000900u);
    EXPECT_EQ(walked.records[2].cell, 0x01000900u);
}

TEST(PluginFileReader, HeaderCountsRecordsAndGroups) {
    PluginWriter writer(Esp());
    writer.Add(Sig("MISC"), 0x01000800, Fields());
    writer.AddCell(0x01000900, Fields());
    writer.AddReference(0x01000900, Sig("REFR"), 0x01000901, Fields());
    auto file = FromBytes("Count.esp", writer.Bytes());
    // MISC group + record; CELL top, block, sub-block, cell, children, temporary, reference.
    EXPECT_EQ(file.Header().recordCount, 9u);
    EXPECT_EQ(file.Header().masters, std::vector<std::string>{"Skyrim.esm"});
}

// --- Broken files ------------------------------------------------------------------

std::vector<std::uint8_t> TwoMiscFile() {
    PluginWriter writer(Esp());
    writer.Add(Sig("MISC"), 0x01000800, Fields().Text(Sig("EDID"), "First").Text(Sig("FULL"), "One"));
    writer.Add(Sig("MISC"), 0x01000801, Fields().Text(Sig("EDID"), "Second"));
    return writer.Bytes();
}

// Offsets in TwoMiscFile: the first group at the end of TES4.
std::size_t FirstGroup(const std::vector<std::uint8_t>& bytes) {
    return 24 + (bytes[4] | bytes[5] << 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct BrokenCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
    const char* error; // the file cannot be used
};

std::ostream& operator<<(std::ostream& out, const BrokenCase& c) {
    return out << c.name;
}

class BrokenPluginFile : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPluginFile, FailsNamingTheFileAndTheOffset) {
    auto bytes = TwoMiscFile();
    GetParam().breakIt(bytes);
    try {
        auto file = FromBytes("Broken.esp", bytes);
        Walk(file);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Broken.esp: "));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenPluginFile,
    testing::Values(
        BrokenCase{"Empty", [](auto& b) { b.clear(); }, "at offset 0x0: the file is 0 bytes"},
        BrokenCase{"NotTES4", [](auto& b) { b[0] = 'X'; }, "not a plug-in file: it starts with XES4"},
        BrokenCase{"HeaderPastTheEnd", [](auto& b) { b.resize(30); }, "the TES4 header of"},
        BrokenCase{"NoHedr", [](auto& b) { b[24] = 'X'; }, "has no HEDR"},
        BrokenCase{"HeaderSubrecordOverruns", [](auto& b) { b[28] = 0xFF; }, "TES4 header: HEDR at 0x0"},
        BrokenCase{"TruncatedInARecord", [](auto& b) { b.resize(b.size() - 3); },
                   "at offset 0x59: a group of 107 bytes runs past the end of the file"},
        BrokenCase{"TruncatedInAGroupHeader", [](auto& b) { b.resize(FirstGroup(b) + 10); },
                   "a header of 24 bytes runs past the end of the file"},
        BrokenCase{"GroupLargerThanTheFile",
                   [](auto& b) { Put32(b, FirstGroup(b) + 4, static_cast<std::uint32_t>(b.size())); },
                   "a group of"},
        BrokenCase{"GroupSmallerThanItsHeader", [](auto& b) { Put32(b, FirstGroup(b) + 4, 10); },
                   "a group of 10 bytes"},
        BrokenCase{"RecordLargerThanItsGroup", [](auto& b) { Put32(b, FirstGroup(b) + 28, 0x1000); },
                   "record MISC 0x01000800 of 4096 bytes runs past"},
        BrokenCase{"RecordOutsideAGroup", [](auto& b) { std::memcpy(&b[FirstGroup(b)], "MISC", 4); },
                   "a MISC record outside any group"}),
    [](const auto& info) { return info.param.name; });

TEST(BrokenPluginRecord, BrokenSubrecordsSkipTheRecordWithAWarning) {
    auto bytes = TwoMiscFile();
    // The first record's EDID claims more than the record holds.
    std::size_t edid = FirstGroup(bytes) + 24 + 24;
    bytes[edid + 4] = 0xF0;
    auto walked = Walk(FromBytes("Broken.esp", bytes));
    ASSERT_EQ(walked.records.size(), 1u);
    EXPECT_EQ(walked.records[0].formID, 0x01000801u);
    ASSERT_EQ(walked.diagnostics.warnings.size(), 1u);
    EXPECT_THAT(walked.diagnostics.warnings[0], HasSubstr("Broken.esp: record MISC 0x01000800 at offset 0x"));
    EXPECT_THAT(walked.diagnostics.warnings[0],
                HasSubstr("EDID at 0x0 (240 bytes) runs past the record's end"));
}

TEST(BrokenPluginRecord, XXXXWithoutAFollowerSkipsTheRecord) {
    PluginWriter writer(Esp());
    writer.Add(Sig("MISC"), 0x01000800, Fields().U32(Sig("XXXX"), 4));
    auto walked = Walk(FromBytes("Broken.esp", writer.Bytes()));
    EXPECT_TRUE(walked.records.empty());
    ASSERT_EQ(walked.diagnostics.warnings.size(), 1u);
    EXPECT_THAT(walked.diagnostics.warnings[0], HasSubstr("XXXX at 0x0 is followed by no subrecord"));
}

struct ZlibCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::size_t body)> breakIt;
    const char* warning;
};

std::ostream& operator<<(std::ostream& out, const ZlibCase& c) {
    return out << c.name;
}

class BrokenCompressedRecord : public testing::TestWithParam<ZlibCase> {};

TEST_P(BrokenCompressedRecord, IsSkippedWithAWarningNamingIt) {
    PluginWriter writer(Esp());
    writer.Add(Sig("WEAP"), 0x01000800, Fields().Text(Sig("EDID"), "Packed").Text(Sig("FULL"), "Sword"), 0,
               true);
    writer.Add(Sig("WEAP"), 0x01000801, Fields().Text(Sig("EDID"), "Plain"));
    auto bytes = writer.Bytes();
    std::size_t record = FirstGroup(bytes) + 24;
    GetParam().breakIt(bytes, record + 24);
    auto walked = Walk(FromBytes("Broken.esp", bytes));
    ASSERT_EQ(walked.records.size(), 1u);
    EXPECT_EQ(walked.records[0].formID, 0x01000801u);
    ASSERT_EQ(walked.diagnostics.warnings.size(), 1u);
    char where[64];
    std::snprintf(where, sizeof where, "Broken.esp: record WEAP 0x01000800 at offset 0x%zX: ", record);
    EXPECT_THAT(walked.diagnostics.warnings[0], HasSubstr(where));
    EXPECT_THAT(walked.diagnostics.warnings[0], HasSubstr(GetParam().warning));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenCompressedRecord,
    testing::Values(ZlibCase{"CorruptStream", [](auto& b, std::size_t at) { b[at + 4] ^= 0xFF; },
                             "the zlib stream is bad"},
                    ZlibCase{"StatedSizeTooSmall", [](auto& b, std::size_t at) { b[at] -= 1; },
                             "inflates to more than its stated"},
                    ZlibCase{"StatedSizeTooLarge", [](auto& b, std::size_t at) { b[at] += 1; },
                             "the zlib stream inflates to 25 bytes, not the stated 26"},
                    ZlibCase{"StatedSizeHuge", [](auto& b, std::size_t at) { Put32(b, at, 0xFFFFFFF0); },
                             "states an inflated size of"}),
    [](const auto& info) { return info.param.name; });

} // namespace
