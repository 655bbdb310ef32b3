// trovehold-sim registry and why on a Data folder of plug-in files.

#include "Command.h"
#include "PluginFixtures.h"
#include "plugins/writer/PluginWriter.h"
#include "plugins/writer/SampleData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using support::Outcome;
using support::Quote;
using testing::HasSubstr;
using testing::Not;

Outcome Tool(const std::string& arguments) {
    return support::RunCommand(Quote(TROVEHOLD_SIM_PATH) + " " + arguments);
}

class DataTool : public testing::Test {
protected:
    DataTool() {
        sim::plugins::WriteSampleData(dir.Path() / "Data");
        data = Quote((dir.Path() / "Data").string()) + " --plugins " +
               Quote((dir.Path() / "Data" / "Plugins.txt").string());
    }
    testing_plugins::ScratchDir dir;
    std::string data;
};

TEST_F(DataTool, RegistryCountsByKindAndFileAndDumpsEveryArtifact) {
    auto out = Tool("registry --data " + data + " --dump");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("Artifacts 10 of 21 item forms"));
    EXPECT_THAT(out.output, testing::ContainsRegex("Mod.esp +7 +18"));
    EXPECT_THAT(out.output, testing::ContainsRegex("Light.esl +1 +1"));
    EXPECT_THAT(out.output, HasSubstr("[FE000900] Light Coin"));
    EXPECT_THAT(out.output, HasSubstr("[00012EB7] Honed Iron Sword"));
}

TEST_F(DataTool, WhyTakesAnEditorIDOrAFormID) {
    auto byEditorID = Tool("why --data " + data + " ModNote");
    ASSERT_EQ(byEditorID.exitCode, 0) << byEditorID.output;
    EXPECT_THAT(byEditorID.output, HasSubstr("[02000822] A Note: book 'ModNote' of Mod.esp"));
    EXPECT_THAT(byEditorID.output, HasSubstr("test inventory art"));
    // A file's own ID, through the load order: Light.esl is the first light file.
    for (auto* form : {"Light.esl:0x900", " Mod.esp:000800 ", " ModNote  "}) {
        auto out = Tool("why --data " + data + " " + Quote(form));
        EXPECT_EQ(out.exitCode, 0) << form << ": " << out.output;
    }
    EXPECT_THAT(Tool("why --data " + data + " Mod.esp:0x800").output, HasSubstr("[02000800] Dawn Blade"));
    EXPECT_THAT(Tool("why --data " + data + " Light.esl:0x900").output, HasSubstr("[FE000900] Light Coin"));
    auto byID = Tool("why --data " + data + " 0xFE000900 --json");
    ASSERT_EQ(byID.exitCode, 0) << byID.output;
    EXPECT_THAT(byID.output, HasSubstr("\"file\" : \"Light.esl\""));
    EXPECT_THAT(byID.output, HasSubstr("\"verdict\" : \"accepted\""));
}

TEST_F(DataTool, BadFormsFilesAndArgumentsAreTold) {
    auto unknown = Tool("why --data " + data + " NoSuchForm");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_THAT(unknown.output, HasSubstr("no form NoSuchForm"));
    auto both = Tool("registry some.toml --data " + data);
    EXPECT_EQ(both.exitCode, 2);
    auto neither = Tool("registry");
    EXPECT_EQ(neither.exitCode, 2);
    // A master that is not there: the file and the master are named.
    std::filesystem::remove(dir.Path() / "Data" / "Update.esm");
    auto missing = Tool("registry --data " + data);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_THAT(missing.output, HasSubstr(".esl: its master Update.esm is not loaded before it"));
}

// However the folder is written and whatever the letter case of its paths, as
// the game finds them: Skyrim.ccc beside "Data/", string tables in "strings/".
TEST_F(DataTool, TheGamesPathsAreFoundHoweverWritten) {
    auto root = dir.Path();
    std::filesystem::rename(root / "Data" / "Strings", root / "Data" / "strings");
    sim::plugins::WriteFile(root / "Data" / "Plugins.txt",
                            {'*', 'M', 'o', 'd', '.', 'e', 's', 'p', '\n', '*', 'L', 'o',
                             'c', 'a', 'l', 'i', 'z', 'e', 'd', '.', 'e',  's', 'p', '\n'});
    sim::plugins::WriteFile(root / "skyrim.CCC", {'L', 'i', 'g', 'h', 't', '.', 'e', 's', 'l', '\n'});
    std::filesystem::create_directories(root / "Skyrim.ini");
    auto slashed = Quote((root / "Data").string() + "/") + " --plugins " +
                   Quote((root / "Data" / "Plugins.txt").string());
    auto out = Tool("registry --data " + slashed + " --ini " + Quote((root / "Skyrim.ini").string()));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, testing::ContainsRegex("Light.esl +1 +1"));
    EXPECT_THAT(out.output,
                HasSubstr("warning: Skyrim.ini: cannot be read (a folder or a device, not a file): "
                          "its sTestFile1-10 are not read"));
    auto ring = Tool("why --data " + slashed + " LocRing");
    ASSERT_EQ(ring.exitCode, 0) << ring.output;
    EXPECT_THAT(ring.output, HasSubstr("Gold Ring"));
    EXPECT_THAT(ring.output, Not(HasSubstr("localized, but")));
}

TEST_F(DataTool, WhySaysWhenTheWinningRecordIsDeleted) {
    sim::plugins::PluginWriter::Options options;
    options.masters = {"Skyrim.esm"};
    sim::plugins::PluginWriter deleting(options);
    deleting.Add(sim::plugins::Sig("WEAP"), 0x00012EB7, sim::plugins::Fields(), sim::plugins::kDeletedFlag);
    deleting.Write(dir.Path() / "Data" / "Deleting.esp");
    auto list = testing_plugins::ReadAll(dir.Path() / "Data" / "Plugins.txt");
    for (char c : std::string_view("*Deleting.esp\n"))
        list.push_back(static_cast<std::uint8_t>(c));
    sim::plugins::WriteFile(dir.Path() / "Data" / "Plugins.txt", list);
    auto out = Tool("why --data " + data + " 0x00012EB7");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output,
                testing::ContainsRegex("warning: Deleting.esp: record WEAP 0x00012EB7 at offset 0x\\w+: "
                                       "marked deleted"));
    EXPECT_THAT(out.output, testing::ContainsRegex("Deleted   its winning record \\(Deleting.esp at offset "
                                                   "0x\\w+\\) is marked deleted"));
    auto json = Tool("why --data " + data + " 0x00012EB7 --json");
    EXPECT_THAT(json.output, testing::ContainsRegex("\"deletedRecord\" : \"Deleting.esp at offset 0x"));
}

// A Data folder's world is told of as a scenario's is: without the mod's
// file or a steering keyword the plug-in builds no registry, which both
// commands say.
TEST_F(DataTool, WarnsOfAWorldThePluginBuildsNoRegistryIn) {
    auto why = Tool("why --data " + data + " IronSword");
    auto registry = Tool("registry --data " + data);
    for (auto* out : {&why, &registry}) {
        EXPECT_EQ(out->exitCode, 0) << out->output;
        EXPECT_THAT(out->output,
                    HasSubstr("warning: Trovehold.esp is not in the load order: the plug-in builds "
                              "no registry in this world"));
    }
    sim::plugins::PluginWriter(sim::plugins::PluginWriter::Options{})
        .Write(dir.Path() / "Data" / "Trovehold.esp");
    auto list = testing_plugins::ReadAll(dir.Path() / "Data" / "Plugins.txt");
    for (char c : std::string_view("*Trovehold.esp\n"))
        list.push_back(static_cast<std::uint8_t>(c));
    sim::plugins::WriteFile(dir.Path() / "Data" / "Plugins.txt", list);
    std::filesystem::remove(dir.Path() / "Data" / "Update.esm");
    std::filesystem::remove(dir.Path() / "Data" / "Light.esl");
    std::filesystem::remove(dir.Path() / "Data" / "Mod.esp");
    for (const std::string& command : {"why --data " + data + " IronSword", "registry --data " + data}) {
        auto out = Tool(command);
        EXPECT_EQ(out.exitCode, 0) << out.output;
        EXPECT_THAT(out.output, Not(HasSubstr("Trovehold.esp is not in the load order")));
        EXPECT_THAT(out.output, HasSubstr("warning: the load order lacks the include keyword (Update.esm "
                                          "0xAFC11A): the plug-in builds no registry with it"));
    }
}

// Only items can be artifacts: any other form is a bad question, exit 2 with
// the reason, as in a scenario.
TEST_F(DataTool, WhyOnAFormThatIsNoItemExitsWithTheReason) {
    struct Case {
        const char* form;
        const char* reason;
    };
    for (auto& c :
         {Case{"TroveholdInclude", "'TroveholdInclude' is a keyword, not an item"},
          Case{"HomeChest", "'HomeChest' is a container, not an item"},
          Case{"BreezehomeCell", "'BreezehomeCell' is a cell, not an item"},
          Case{"0x000A0011", "'0x000A0011' is a reference, not an item (name its base 'IronSword')"}}) {
        auto out = Tool("why --data " + data + " " + c.form);
        EXPECT_EQ(out.exitCode, 2) << c.form << ": " << out.output;
        EXPECT_THAT(out.output, HasSubstr(c.reason));
        EXPECT_THAT(out.output, Not(HasSubstr("test kind")));
        auto json = Tool("why --data " + data + " " + c.form + " --json");
        EXPECT_EQ(json.exitCode, 2);
        EXPECT_THAT(json.output, HasSubstr("\"error\" : {"));
        EXPECT_THAT(json.output, HasSubstr("\"message\" : \"" + std::string(c.reason)));
    }
}

// The form is its first file's, and the record that decides is the last
// file's: both are named.
TEST_F(DataTool, WhyNamesTheFileOfTheFormAndTheFileOfTheRecordThatDecides) {
    sim::plugins::PluginWriter::Options options;
    options.masters = {"Skyrim.esm", "Update.esm"};
    sim::plugins::PluginWriter excluding(options);
    excluding.Add(sim::plugins::Sig("WEAP"), 0x00012EB7,
                  sim::plugins::Fields()
                      .Text(sim::plugins::Sig("EDID"), "IronSword")
                      .Text(sim::plugins::Sig("FULL"), "Iron Sword")
                      .Raw(sim::plugins::Sig("DNAM"), std::vector<std::uint8_t>(100, 0))
                      .Keywords({0x01AFC11C}));
    excluding.Write(dir.Path() / "Data" / "Excluding.esp");
    auto list = testing_plugins::ReadAll(dir.Path() / "Data" / "Plugins.txt");
    for (char c : std::string_view("*Excluding.esp\n"))
        list.push_back(static_cast<std::uint8_t>(c));
    sim::plugins::WriteFile(dir.Path() / "Data" / "Plugins.txt", list);
    auto out = Tool("why --data " + data + " IronSword");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("weapon 'IronSword' of Skyrim.esm, as the record of Excluding.esp that "
                                      "overrides it has it"));
    EXPECT_THAT(out.output, HasSubstr("test keywords"));
    auto json = Tool("why --data " + data + " IronSword --json");
    EXPECT_THAT(json.output, HasSubstr("\"file\" : \"Skyrim.esm\""));
    EXPECT_THAT(json.output, HasSubstr("\"recordFile\" : \"Excluding.esp\""));
    // A form no file overrides names its one file.
    auto own = Tool("why --data " + data + " ModNote");
    EXPECT_THAT(own.output, HasSubstr("book 'ModNote' of Mod.esp\n"));
}

// The files' own text is Windows-1252 (editor IDs, model paths, and on a
// Linux folder unpacked from an archive even file names); everything the
// tool prints is UTF-8.
TEST_F(DataTool, PrintsTheFilesTextAsUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no file name of Windows-1252 bytes";
#else
    namespace p = sim::plugins;
    p::PluginWriter::Options options;
    options.masters = {"Skyrim.esm"};
    p::PluginWriter cafe(options);
    cafe.Add(p::Sig("STAT"), 0x01000801,
             p::Fields()
                 .Text(p::Sig("EDID"), "Caf\xE9Stat")
                 .Text(p::Sig("MODL"), "Caf\xE9\\Note\xE9"
                                       "01.nif"));
    cafe.Add(p::Sig("BOOK"), 0x01000800,
             p::Fields()
                 .Text(p::Sig("EDID"), "Caf\xE9Note")
                 .Text(p::Sig("FULL"), "Note du caf\xE9")
                 .Raw(p::Sig("DATA"), p::Bytes().U8(0).Zeros(3).U32(0xFFFFFFFF).U32(1).F32(1).Take())
                 .U32(p::Sig("INAM"), 0x01000801)
                 .Keywords({0x00BAD000}));
    cafe.Write(dir.Path() / "Data" / std::filesystem::path(std::string("Caf\xE9.esp")));
    auto all = Quote((dir.Path() / "Data").string());
    auto registry = Tool("registry --data " + all);
    auto why = Tool("why --data " + all + " Caf\xC3\xA9Note");
    for (auto* out : {&registry, &why}) {
        EXPECT_EQ(out->exitCode, 0) << out->output;
        EXPECT_TRUE(p::IsValidUtf8(out->output)) << out->output;
        EXPECT_THAT(out->output, HasSubstr("warning: Caf\xC3\xA9.esp: record BOOK 0x01000800 at offset 0x"));
    }
    EXPECT_THAT(registry.output, testing::ContainsRegex("Caf\xC3\xA9.esp +0 +1"));
    EXPECT_THAT(why.output, HasSubstr("Note du caf\xC3\xA9: book 'Caf\xC3\xA9Note' of Caf\xC3\xA9.esp"));
    EXPECT_THAT(why.output, HasSubstr("its art's file name \"Note\xC3\xA9"
                                      "01.nif\""));
#endif
}

// With --json an error is the error object on standard output as well.
TEST_F(DataTool, ErrorsInJsonAreAnErrorObject) {
    const std::pair<std::string, const char*> cases[] = {
        {"why --data " + data + " NoSuchForm --json", "no form NoSuchForm"},
        {"registry --data " + Quote((dir.Path() / "Nowhere").string()) + " --json", "Nowhere"},
    };
    for (auto& [arguments, message] : cases) {
        auto out = Tool(arguments);
        EXPECT_NE(out.exitCode, 0) << out.output;
        // Substrings, not a pattern: the patterns of GoogleTest's Windows build know no classes.
        EXPECT_THAT(out.output, HasSubstr(R"("formatVersion" : 3)")) << out.output;
        EXPECT_THAT(out.output, HasSubstr(R"("error" : {)")) << out.output;
        EXPECT_THAT(out.output, HasSubstr(R"("message" : ")")) << out.output;
        EXPECT_THAT(out.output, HasSubstr(message)) << out.output;
    }
}

TEST(DataToolOnRealFiles, ReadsTheGamesOwnFiles) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    auto out = Tool("registry --data " + Quote(testing_plugins::FixturesDir().string()) + " --json");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("\"file\" : \"Blank - Master Dependent.esm\""));
    EXPECT_THAT(out.output, HasSubstr("\"total\" : 0"));
    // Files without the steering keywords: the plug-in would build no registry.
    EXPECT_THAT(out.output, HasSubstr("the load order lacks the include keyword (Update.esm 0xAFC11A)"));
    auto why = Tool("why --data " + Quote(testing_plugins::FixturesDir().string()) + " TestInteriorCell");
    EXPECT_EQ(why.exitCode, 2) << why.output;
    EXPECT_THAT(why.output, HasSubstr("'TestInteriorCell' is a cell, not an item"));
}

} // namespace
