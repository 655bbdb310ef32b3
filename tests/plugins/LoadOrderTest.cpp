// The load order as SE makes it from a Data folder and its lists.

#include "plugins/LoadOrder.h"
#include "PluginFixtures.h"
#include "TestPlatform.h"
#include "plugins/writer/PluginWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace sim::plugins;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(PluginsText, StarMarksActiveLinesCommentsAndBlanksAreDropped) {
    auto text = ParsePluginsText("# Plugins\r\n*Mod.esp\r\n\r\nOff.esp\n*Spaced.esm  \n#*Commented.esp\n*");
    auto& lines = text.lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "Mod.esp");
    EXPECT_TRUE(lines[0].active);
    EXPECT_EQ(lines[1].name, "Off.esp");
    EXPECT_FALSE(lines[1].active);
    EXPECT_EQ(lines[2].name, "Spaced.esm");
    EXPECT_TRUE(lines[2].active);
    EXPECT_EQ(lines[2].line, 5u);
    EXPECT_THAT(text.notes, testing::IsEmpty());
}

// libloadorder, mutable.rs (read_plugin_names, remove_duplicates_icase):
// Windows-1252 without byte-order-mark handling; of two lines naming one file
// the last stands, with its place and its star.
TEST(PluginsText, ReadAsTheGameReadsIt) {
    auto bom = ParsePluginsText("\xEF\xBB\xBF*A.esp\n*B.esp\n");
    ASSERT_EQ(bom.lines.size(), 2u);
    EXPECT_EQ(bom.lines[0].name, "\xC3\xAF\xC2\xBB\xC2\xBF*A.esp"); // "ï»¿*A.esp", inactive
    EXPECT_FALSE(bom.lines[0].active);
    EXPECT_THAT(bom.notes, ElementsAre("Plugins.txt starts with a byte-order mark: the game does not find "
                                       "'A.esp' on its first line"));
    EXPECT_THAT(ParsePluginsText("\xEF\xBB\xBF# comment\n").notes,
                ElementsAre(HasSubstr("reads its first line, a comment, as a file name")));

    auto twice = ParsePluginsText("*A.esp\n*B.esp\na.ESP\n*C.esp\n*c.esp\n");
    ASSERT_EQ(twice.lines.size(), 3u);
    EXPECT_EQ(twice.lines[0].name, "B.esp");
    EXPECT_EQ(twice.lines[1].name, "a.ESP");
    EXPECT_FALSE(twice.lines[1].active);
    EXPECT_EQ(twice.lines[2].name, "c.esp");
    EXPECT_THAT(twice.notes, ElementsAre(HasSubstr("names a.ESP on lines 1 and 3: the game keeps the last, "
                                                   "line 3 (inactive, at its place)"),
                                         HasSubstr("names c.esp on lines 4 and 5")));

    auto cafe = ParsePluginsText("*Caf\xE9.esp\n*\x80.esp\n");
    EXPECT_EQ(cafe.lines[0].name, "Caf\xC3\xA9.esp");
    EXPECT_EQ(cafe.lines[1].name, "\xE2\x82\xAC.esp");
}

TEST(FileNames, LetterCaseIsFoldedAsWindowsFoldsIt) {
    EXPECT_TRUE(SameName("Skyrim.ESM", "skyrim.esm"));
    EXPECT_TRUE(SameName("CAF\xC3\x89.esp", "caf\xC3\xA9.esp"));           // É, é
    EXPECT_TRUE(SameName("\xC5\xA0\xC5\x92.esp", "\xC5\xA1\xC5\x93.esp")); // ŠŒ, šœ
    EXPECT_TRUE(SameName("\xC5\xB8.esp", "\xC3\xBF.esp"));                 // Ÿ, ÿ
    EXPECT_FALSE(SameName("\xC3\x97.esp", "\xC3\xB7.esp"));                // ×, ÷ are no letters
    EXPECT_FALSE(SameName("Cafe.esp", "Caf\xC3\xA9.esp"));
    // Absolute as the system makes it: on Windows a drive comes in front.
    const auto game = std::filesystem::absolute("/games/Skyrim").lexically_normal();
    EXPECT_EQ(GameFolderOf("/games/Skyrim/Data/"), game);
    EXPECT_EQ(GameFolderOf("/games/Skyrim/Data/."), game);
    EXPECT_EQ(GameFolderOf("/games/Skyrim/Data"), game);
}

// Text as Notepad saves it "Unicode": UTF-16, of ASCII text here.
std::string Utf16(std::string_view ascii, bool bigEndian, bool byteOrderMark) {
    std::string out;
    if (byteOrderMark)
        out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian)
            out += '\0';
        out += c;
        if (!bigEndian)
            out += '\0';
    }
    return out;
}

class LoadOrderFolder : public testing::Test {
protected:
    LoadOrderFolder() {
        data = dir.Path() / "Data";
        std::filesystem::create_directories(data);
    }
    void Plugin(const std::string& name, std::uint32_t flags = 0, std::vector<std::string> masters = {}) {
        PluginWriter::Options options;
        options.flags = flags;
        options.masters = std::move(masters);
        PluginWriter(options).Write(data / name);
    }
    void Text(const std::filesystem::path& path, std::string_view text) {
        WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    std::vector<std::string> Names(const LoadOrder& order) {
        std::vector<std::string> names;
        for (auto& p : order.files)
            names.push_back(p.filename().string());
        return names;
    }
    testing_plugins::ScratchDir dir;
    std::filesystem::path data;
};

TEST_F(LoadOrderFolder, ImplicitMastersThenCreationClubThenPluginsTxtMastersFirst) {
    for (auto* name : {"Dragonborn.esm", "Skyrim.esm", "Update.esm", "HearthFires.esm"})
        Plugin(name, kMasterFlag);
    Plugin("ccBGSSSE001-Fish.esm", kMasterFlag);
    Plugin("ccQDRSSE001-SurvivalMode.esl", kLightFlag);
    Plugin("Mod.esp");
    Plugin("Flagged.esp", kMasterFlag);
    Plugin("Off.esp");
    Text(dir.Path() / "Skyrim.ccc",
         "ccQDRSSE001-SurvivalMode.esl\nccBGSSSE001-Fish.esm\nccNotInstalled.esm\n");
    Text(dir.Path() / "Plugins.txt", "*Mod.esp\nOff.esp\n*Flagged.esp\n*Gone.esp\n*skyrim.esm\n");
    LoadOrderSources sources{data, dir.Path() / "Plugins.txt", std::nullopt, std::nullopt, std::nullopt};
    auto order = ResolveLoadOrder(sources);
    EXPECT_THAT(Names(order), ElementsAre("Skyrim.esm", "Update.esm", "HearthFires.esm", "Dragonborn.esm",
                                          "ccQDRSSE001-SurvivalMode.esl", "ccBGSSSE001-Fish.esm",
                                          "Flagged.esp", "Mod.esp"));
    EXPECT_THAT(order.notes, testing::Contains(HasSubstr("Gone.esp is active but not in the Data folder")));
}

TEST_F(LoadOrderFolder, ANonMasterAMasterNeedsGoesJustBeforeIt) {
    Plugin("Skyrim.esm", kMasterFlag);
    Plugin("Needed.esp");
    Plugin("Other.esp");
    Plugin("Big.esm", kMasterFlag, {"Skyrim.esm", "Needed.esp"});
    Text(dir.Path() / "Plugins.txt", "*Other.esp\n*Needed.esp\n*Big.esm\n");
    auto order =
        ResolveLoadOrder({data, dir.Path() / "Plugins.txt", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THAT(Names(order), ElementsAre("Skyrim.esm", "Needed.esp", "Big.esm", "Other.esp"));
}

// Skyrim SE reads no loadorder.txt: libloadorder's game_settings.rs gives
// one (load_order_path) to Skyrim LE alone.
TEST_F(LoadOrderFolder, LoadOrderTxtBesidePluginsTxtIsToldOfAndLeftAlone) {
    Plugin("A.esp");
    Plugin("B.esp");
    Plugin("C.esp");
    Text(dir.Path() / "Plugins.txt", "*A.esp\n*B.esp\n*C.esp\n");
    Text(dir.Path() / "loadorder.txt", "C.esp\nA.esp\n");
    auto order =
        ResolveLoadOrder({data, dir.Path() / "Plugins.txt", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THAT(Names(order), ElementsAre("A.esp", "B.esp", "C.esp"));
    EXPECT_THAT(order.notes,
                ElementsAre("loadorder.txt orders the files otherwise than Plugins.txt (first at "
                            "C.esp): Skyrim SE reads only Plugins.txt, whose order is used"));
}

TEST_F(LoadOrderFolder, WithoutAPluginsFileEveryFileLoadsAfterItsMasters) {
    Plugin("Z.esm", kMasterFlag);
    Plugin("A.esm", kMasterFlag, {"Z.esm"});
    Plugin("B.esp", 0, {"C.esp"});
    Plugin("C.esp");
    auto order = ResolveLoadOrder({data, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THAT(Names(order), ElementsAre("Z.esm", "A.esm", "C.esp", "B.esp"));
}

TEST_F(LoadOrderFolder, UnreadableListsAndFoldersAreErrors) {
    EXPECT_THROW(
        ResolveLoadOrder({dir.Path() / "Nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
        FileError);
    EXPECT_THROW(
        ResolveLoadOrder({data, dir.Path() / "NoPlugins.txt", std::nullopt, std::nullopt, std::nullopt}),
        FileError);
    Text(data / "Broken.esp", "TES4");
    try {
        ResolveLoadOrder({data, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Broken.esp: at offset 0x0: the file is 4 bytes"));
    }
}

// A Data folder whose files cannot be found would give a load order of
// nothing, every plug-in left out: it is an error, with or without a
// Plugins.txt.
struct DataFolderCase {
    const char* name;
    // Puts the faulty Data folder at the path; returns what undoes it.
    std::function<std::function<void()>(const std::filesystem::path&)> make;
    const char* error;
    bool needsNonRoot = false;
    bool needsSymlinks = false;
    friend void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }
};

class UnusableDataFolder : public LoadOrderFolder, public testing::WithParamInterface<DataFolderCase> {};

TEST_P(UnusableDataFolder, IsAnErrorNamingIt) {
    auto& c = GetParam();
    if (c.needsNonRoot && !support::PermissionsStopThisProcess())
        GTEST_SKIP() << "folder permissions do not stop this process (root, or Windows): "
                        "the error path of a folder that cannot be listed is not reached";
    if (c.needsSymlinks && !support::CanMakeSymlinks())
        GTEST_SKIP() << "no symbolic links here";
    Plugin("Skyrim.esm", kMasterFlag);
    Text(dir.Path() / "Plugins.txt", "*Mod.esp\n");
    auto undo = c.make(data);
    for (bool withPlugins : {false, true}) {
        LoadOrderSources sources;
        sources.dataDir = data;
        if (withPlugins)
            sources.pluginsFile = dir.Path() / "Plugins.txt";
        try {
            auto order = ResolveLoadOrder(sources);
            ADD_FAILURE() << "no error " << (withPlugins ? "with" : "without") << " Plugins.txt; "
                          << order.files.size() << " files";
        } catch (const FileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(PathText(data) + ": " + c.error));
        }
    }
    undo();
}

namespace fs = std::filesystem;
INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableDataFolder,
    testing::Values(DataFolderCase{"AFileInItsPlace",
                                   [](const fs::path& data) -> std::function<void()> {
                                       fs::remove_all(data);
                                       WriteFile(data, {'T', 'E', 'S', '4'});
                                       return [] {};
                                   },
                                   "not a folder"},
                    DataFolderCase{"ALinkToItself",
                                   [](const fs::path& data) -> std::function<void()> {
                                       fs::remove_all(data);
                                       fs::create_directory_symlink(data.filename(), data);
                                       return [] {};
                                   },
                                   "cannot be read (", false, true},
                    DataFolderCase{"ItsListingIsRefused",
                                   [](const fs::path& data) -> std::function<void()> {
                                       fs::permissions(data, fs::perms::owner_exec);
                                       return [data] { fs::permissions(data, fs::perms::owner_all); };
                                   },
                                   "its files cannot be listed (", true},
                    DataFolderCase{"ItsFilesCannotBeReached",
                                   [](const fs::path& data) -> std::function<void()> {
                                       fs::permissions(data, fs::perms::owner_read);
                                       return [data] { fs::permissions(data, fs::perms::owner_all); };
                                   },
                                   "its files cannot be reached (", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The game's lists are small text files: anything else at their paths (a
// folder, a device that never ends, a file larger than any list) is refused
// before it is read, Plugins.txt as an error and Skyrim.ini, whose test
// files are all the order takes of it, as a note.
struct ListFileCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
    const char* error;
};

class UnusableListFile : public LoadOrderFolder, public testing::WithParamInterface<ListFileCase> {};

TEST_P(UnusableListFile, IsRefusedUnread) {
    auto& c = GetParam();
    auto path = c.make(dir.Path());
    if (path.empty())
        GTEST_SKIP() << "no such file here";
    Plugin("A.esp");
    try {
        ResolveLoadOrder({data, path, std::nullopt, std::nullopt, std::nullopt});
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    Text(dir.Path() / "Plugins.txt", "*A.esp\n");
    auto order = ResolveLoadOrder({data, dir.Path() / "Plugins.txt", std::nullopt, path, std::nullopt});
    EXPECT_THAT(Names(order), ElementsAre("A.esp"));
    EXPECT_THAT(order.notes,
                ElementsAre(HasSubstr(std::string(c.error) + ": its sTestFile1-10 are not read")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableListFile,
    testing::Values(ListFileCase{"AFolder",
                                 [](const std::filesystem::path& dir) {
                                     std::filesystem::create_directories(dir / "List");
                                     return dir / "List";
                                 },
                                 "List: cannot be read (a folder or a device, not a file)"},
                    ListFileCase{"ADeviceThatNeverEnds",
                                 [](const std::filesystem::path&) {
                                     return std::filesystem::exists("/dev/zero")
                                                ? std::filesystem::path("/dev/zero")
                                                : std::filesystem::path();
                                 },
                                 "zero: cannot be read (a folder or a device, not a file)"},
                    ListFileCase{"LargerThanAnyList",
                                 [](const std::filesystem::path& dir) {
                                     WriteFile(dir / "Big.txt", {'*'});
                                     std::filesystem::resize_file(dir / "Big.txt", (16u << 20) + 1);
                                     return dir / "Big.txt";
                                 },
                                 "Big.txt: cannot be read (16777217 bytes, more than any such list)"}),
    [](const auto& info) { return std::string(info.param.name); });

// One Data folder in its game folder, with the lists the game reads.
struct FileSpec {
    FileSpec(const char* name, std::uint32_t flags = 0, std::vector<std::string> masters = {})
        : name(name), flags(flags), masters(std::move(masters)) {}
    std::string name; // UTF-8, as on disk
    std::uint32_t flags;
    std::vector<std::string> masters; // as the MAST subrecords hold them (Windows-1252)
};
struct OrderCase {
    OrderCase(const char* name, const char* peer, std::vector<FileSpec> files, std::string plugins,
              std::vector<std::string> expected, std::vector<std::string> notes = {})
        : name(name), peer(peer), files(std::move(files)), plugins(std::move(plugins)),
          expected(std::move(expected)), notes(std::move(notes)) {}
    OrderCase& Ccc(std::string text, std::string file = "Skyrim.ccc") {
        ccc = std::move(text);
        cccName = std::move(file);
        return *this;
    }
    OrderCase& Ini(std::string text) {
        ini = std::move(text);
        return *this;
    }
    OrderCase& IniIsAFolder() {
        ini = "";
        iniIsFolder = true;
        return *this;
    }
    OrderCase& DataWrittenAs(std::string suffix) {
        dataSuffix = std::move(suffix);
        return *this;
    }
    OrderCase& AlsoInData(std::string file) {
        extra.push_back(std::move(file));
        return *this;
    }
    // A plug-in file in the game folder, beside the Data folder.
    OrderCase& AlsoOutside(std::string file) {
        outside.push_back(std::move(file));
        return *this;
    }
    const char* name;
    const char* peer; // the behaviour the row follows
    std::vector<FileSpec> files;
    std::string plugins; // Plugins.txt's bytes
    std::vector<std::string> expected;
    std::vector<std::string> notes; // each found in one of the order's notes
    std::string ccc;                // Skyrim.ccc's bytes, when there is one
    std::string cccName;
    std::optional<std::string> ini; // Skyrim.ini's bytes
    bool iniIsFolder = false;
    std::string dataSuffix;         // after the Data folder's path, as a user may write it
    std::vector<std::string> extra; // other files in the Data folder (ghosts)
    std::vector<std::string> outside;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class LoadOrderCases : public LoadOrderFolder, public testing::WithParamInterface<OrderCase> {};

TEST_P(LoadOrderCases, AreWhatTheGameLoads) {
    auto& c = GetParam();
    for (auto& f : c.files) {
        std::filesystem::create_directories((data / PathOf(f.name)).parent_path());
        PluginWriter::Options options;
        options.flags = f.flags;
        options.masters = f.masters;
        PluginWriter(options).Write(data / PathOf(f.name));
    }
    for (auto& name : c.extra)
        PluginWriter(PluginWriter::Options{}).Write(data / PathOf(name));
    for (auto& name : c.outside) {
        std::filesystem::create_directories((dir.Path() / PathOf(name)).parent_path());
        PluginWriter(PluginWriter::Options{}).Write(dir.Path() / PathOf(name));
    }
    Text(dir.Path() / "Plugins.txt", c.plugins);
    if (!c.ccc.empty())
        Text(dir.Path() / c.cccName, c.ccc);
    LoadOrderSources sources;
    sources.dataDir = PathOf(PathText(data) + c.dataSuffix);
    sources.pluginsFile = dir.Path() / "Plugins.txt";
    if (c.ini) {
        sources.iniFile = dir.Path() / "Skyrim.ini";
        if (c.iniIsFolder)
            std::filesystem::create_directories(*sources.iniFile);
        else
            Text(*sources.iniFile, *c.ini);
    }
    auto order = ResolveLoadOrder(sources);
    std::vector<std::string> names;
    for (auto& p : order.files)
        names.push_back(PathText(p.filename()));
    EXPECT_EQ(names, c.expected) << c.peer;
    for (auto& note : c.notes)
        EXPECT_THAT(order.notes, testing::Contains(HasSubstr(note))) << c.peer;
    // Every note is printed: UTF-8 text on one line, whatever bytes the lists held.
    for (auto& note : order.notes)
        EXPECT_TRUE(IsValidUtf8(note) &&
                    std::none_of(note.begin(), note.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            << note;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LoadOrderCases,
    testing::Values(
        OrderCase{
            "AMasterListedAfterTheMasterNeedingItIsHoisted",
            "libloadorder mutable.rs hoist_masters; testing-plugins' Blank - Master Dependent.esm",
            {{"Skyrim.esm", kMasterFlag}, {"A.esm", kMasterFlag, {"B.esm"}}, {"B.esm", kMasterFlag}},
            "*A.esm\n*B.esm\n",
            {"Skyrim.esm", "B.esm", "A.esm"},
            {"A.esm needs B.esm, which the order puts after it: the game loads B.esm just before A.esm"}},
        OrderCase{"HoistedMastersBringTheirOwn",
                  "libloadorder hoist_masters, applied to the master it hoists",
                  {{"A.esm", kMasterFlag, {"B.esm"}},
                   {"B.esm", kMasterFlag, {"C.esm", "N.esp"}},
                   {"C.esm", kMasterFlag},
                   {"N.esp"},
                   {"Z.esp"}},
                  "*Z.esp\n*A.esm\n*N.esp\n*B.esm\n*C.esm\n",
                  {"C.esm", "N.esp", "B.esm", "A.esm", "Z.esp"}},
        OrderCase{"TheLastOfTwoLinesStandsWithItsPlaceAndStar",
                  "libloadorder mutable.rs remove_duplicates_icase",
                  {{"A.esp"}, {"B.esp"}, {"C.esp"}},
                  "*A.esp\n*B.esp\n*C.esp\nB.esp\na.esp\n*c.ESP\n",
                  {"C.esp"},
                  {"names B.esp on lines 2 and 4", "names c.ESP on lines 3 and 6"}},
        OrderCase{"ALaterStarredLineMovesTheFile",
                  "libloadorder mutable.rs remove_duplicates_icase",
                  {{"A.esp"}, {"B.esp"}},
                  "*A.esp\n*B.esp\n*a.esp\n",
                  {"B.esp", "A.esp"}},
        OrderCase{"NamesAreWindows1252",
                  "libloadorder mutable.rs read_plugin_names (WINDOWS_1252); esplugin reads MAST as 1252",
                  {{"Caf\xC3\xA9.esm", kMasterFlag}, {"Patch.esp", 0, {"CAF\xC9.esm"}}},
                  "*Caf\xE9.esm\n*Patch.esp\n",
                  {"Caf\xC3\xA9.esm", "Patch.esp"}},
        OrderCase{
            "AUtf8PluginsTxtNamesAnotherFile",
            "libloadorder mutable.rs read_plugin_names decodes Windows-1252 only",
            {{"Caf\xC3\xA9.esp"}},
            "*Caf\xC3\xA9.esp\n",
            {},
            {"Caf\xC3\x83\xC2\xA9.esp is active but not in the Data folder; left out (Plugins.txt is read "
             "as Windows-1252: read as UTF-8, the line would name Caf\xC3\xA9.esp"}},
        OrderCase{
            "AByteOrderMarkHidesTheFirstLine",
            "libloadorder decode_without_bom_handling",
            {{"A.esp"}, {"B.esp"}},
            "\xEF\xBB\xBF*A.esp\n*B.esp\n",
            {"B.esp"},
            {"Plugins.txt starts with a byte-order mark: the game does not find 'A.esp' on its first line"}},
        OrderCase{
            "SkyrimCccBesideADataFolderWrittenWithASlash",
            "libloadorder game_settings.rs ccc_file_paths: the game folder's Skyrim.ccc",
            {{"Skyrim.esm", kMasterFlag}, {"ccA.esl"}, {"ccB.esm", kMasterFlag}, {"Mod.esm", kMasterFlag}},
            "*Mod.esm\n",
            {"Skyrim.esm", "ccB.esm", "ccA.esl", "Mod.esm"}}
            .Ccc("ccB.esm\nccA.esl\nccGone.esm\n")
            .DataWrittenAs("/"),
        OrderCase{"SkyrimCccWhateverItsLetterCase",
                  "the game's paths ignore case (Windows); libloadorder finds Skyrim.ccc on Windows",
                  {{"ccA.esm", kMasterFlag}, {"Mod.esp"}},
                  "*Mod.esp\n",
                  {"ccA.esm", "Mod.esp"}}
            .Ccc("CCA.ESM\n", "SKYRIM.ccc")
            .DataWrittenAs("/."),
        OrderCase{"TestFilesAreActiveWhereverTheyAreListed",
                  "libloadorder ini.rs test_files; game_settings.rs implicitly_active_plugins",
                  {{"A.esp"}, {"T1.esp"}, {"T2.esm", kMasterFlag}, {"Listed.esp"}},
                  "Listed.esp\n*A.esp\n",
                  {"T2.esm", "Listed.esp", "A.esp", "T1.esp"},
                  {"Plugins.txt lists Listed.esp as inactive: Skyrim.ini's sTestFile3 makes the game load it",
                   "T1.esp is active: Skyrim.ini's sTestFile1 names it",
                   "Skyrim.ini's sTestFile10 names Gone.esp, which is not in the Data folder; left out"}}
            .Ini("; the game's\n[General]\nsTestFile1=T1.esp\nstestfile2 = T2.esm\nsTestFile3=Listed.esp\n"
                 "sTestFile4=\nsTestFile10=Gone.esp\n[Display]\nsTestFile5=Other.esp\n"),
        OrderCase{
            "AnUnreadableIniLosesOnlyItsTestFiles",
            "bad input: told, the rest of the order made",
            {{"A.esp"}},
            "*A.esp\n",
            {"A.esp"},
            {"Skyrim.ini: cannot be read (a folder or a device, not a file): its sTestFile1-10 are not read"}}
            .IniIsAFolder(),
        OrderCase{
            "GhostedFilesAreNotSeen",
            "the game opens no .ghost file (libloadorder's ghosting is a tool's own)",
            {{"A.esp"}},
            "*A.esp\n*G.esp\n",
            {"A.esp"},
            {"G.esp is active but not in the Data folder; left out (G.esp.ghost is: the game does not see "
             "ghosted files)"}}
            .AlsoInData("G.esp.ghost"),
        OrderCase{"AUtf16PluginsTxtActivatesNothing",
                  "libloadorder read_plugin_names: Windows-1252, no byte-order mark understood",
                  {{"Skyrim.esm", kMasterFlag}, {"A.esp"}},
                  Utf16("*A.esp\r\n", false, true),
                  {"Skyrim.esm"},
                  {"Plugins.txt is UTF-16 (little-endian, with a byte-order mark): the game reads it as "
                   "Windows-1252, where every character is followed or preceded by a NUL and no line names "
                   "a file: none of its plug-ins is active"}},
        OrderCase{"AUtf16PluginsTxtWithoutAByteOrderMarkActivatesNothing",
                  "libloadorder read_plugin_names: a NUL is a character of the line",
                  {{"A.esp"}, {"B.esp"}},
                  Utf16("*A.esp\r\n*B.esp\r\n", false, false),
                  {},
                  {"Plugins.txt is UTF-16 (little-endian, without a byte-order mark)"}},
        OrderCase{"ABigEndianUtf16PluginsTxtActivatesNothing",
                  "libloadorder read_plugin_names",
                  {{"A.esp"}},
                  Utf16("*A.esp\n", true, true),
                  {},
                  {"Plugins.txt is UTF-16 (big-endian, with a byte-order mark)"}},
        OrderCase{
            "LinesEndedByACrAloneAreOneLine",
            "libloadorder read_plugin_names: Rust's str::lines ends lines at LF, CR LF",
            {{"A.esp"}, {"B.esp"}, {"C.esp"}},
            "*A.esp\r*B.esp\rB.esp\r\n*C.esp\r\n",
            {"C.esp"},
            {"Plugins.txt line 1 holds line ends of a CR alone: the game ends lines at LF only and reads "
             "the lines '*A.esp', '*B.esp', 'B.esp' as one name, which names no file: none of them is "
             "active"}},
        OrderCase{
            "APathIsNoPluginName",
            "a plug-in is a file of the Data folder (the game's lists hold file names)",
            {{"A.esp"}, {"Sub/B.esp"}},
            "*../Outside.esl\n*Sub/B.esp\n*Sub\\B.esp\n*..\n*A.esp\n",
            {"A.esp"},
            {"Plugins.txt line 1 names '../Outside.esl', a path and no file name: a plug-in is a file of "
             "the Data folder itself; left out",
             "Plugins.txt line 2 names 'Sub/B.esp', a path", "Plugins.txt line 3 names 'Sub\\B.esp', a path",
             "Plugins.txt line 4 names '..', a path", "Skyrim.ccc names '../cc/Outside.esm', a path",
             "Skyrim.ini's sTestFile1 names '../T.esp', a path"}}
            .Ccc("../cc/Outside.esm\n")
            .Ini("[General]\nsTestFile1=../T.esp\n")
            .AlsoOutside("Outside.esl")
            .AlsoOutside("cc/Outside.esm")
            .AlsoOutside("T.esp"),
        OrderCase{"TheImplicitMastersLoadWhateverPluginsTxtSays",
                  "libloadorder game_settings.rs SKYRIM_SE_HARDCODED_PLUGINS, always active",
                  {{"Skyrim.esm", kMasterFlag}, {"Update.esm", kMasterFlag}, {"A.esp"}},
                  "Update.esm\n*A.esp\n",
                  {"Skyrim.esm", "Update.esm", "A.esp"},
                  {"Plugins.txt lists Update.esm as inactive: the game loads it all the same"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
