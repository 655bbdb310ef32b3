// trovehold-sim registry and why on a real installation, laid out here: a
// game folder whose string tables are in archives, its Proton prefix, and a
// Mod Organizer 2 instance whose mods are laid over its Data folder.

#include "Command.h"
#include "PluginFixtures.h"
#include "plugins/DataFolder.h"
#include "plugins/StringsSearch.h"
#include "plugins/writer/ArchiveWriter.h"
#include "plugins/writer/PluginWriter.h"
#include "plugins/writer/SampleData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::plugins;
using support::Outcome;
using support::Quote;
using testing::HasSubstr;
using testing::Not;

Outcome Tool(const std::string& arguments) {
    return support::RunCommand(Quote(TROVEHOLD_SIM_PATH) + " " + arguments);
}

std::vector<std::uint8_t> Table(const std::string& ringName) {
    return EncodeStringTable({{1, ringName}}, StringKind::Strings);
}

void Put(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, bytes);
}
void WriteText(const std::filesystem::path& path, std::string_view text) {
    Put(path, {text.begin(), text.end()});
}

// The sample Data folder, its one localized file's table taken out of
// Strings/: each test puts it where it means the game to find it.
class GameFolder : public testing::Test {
protected:
    GameFolder() {
        game = dir.Path() / "steamapps" / "common" / "Skyrim Special Edition";
        data = game / "Data";
        WriteSampleData(data);
        std::filesystem::remove(data / "Strings" / "Localized_English.STRINGS");
        plugins = Quote((data / "Plugins.txt").string());
    }
    void Archive(const std::string& name, const std::string& ringName, std::uint32_t version = 104,
                 const std::string& language = "english") {
        ArchiveWriter writer({version, true, false});
        writer.Add("strings/localized_" + language + ".strings", Table(ringName));
        writer.Add("meshes/clutter/bowl.nif", {'b'});
        writer.Write(data / name);
    }
    Outcome Why(const std::string& more = "") {
        return Tool("why --game " + Quote(game.string()) + " --plugins " + plugins + " LocRing" + more);
    }
    testing_plugins::ScratchDir dir;
    std::filesystem::path game, data;
    std::string plugins;
};

TEST_F(GameFolder, NamesComeFromTheArchivesTheLaterOneWinningAndLooseFilesOverAll) {
    // The game's own list, then the archives named after the plug-ins.
    Archive("Skyrim - Interface.bsa", "Ring of the Interface");
    auto out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output,
                HasSubstr("'Ring of the Interface', from the string table in Skyrim - Interface.bsa"));

    Archive("Localized.bsa", "Ring of its own archive");
    out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of its own archive', from the string table in Localized.bsa"));

    // A Skyrim.ini that lists the archive second loads it later than the first list's.
    Archive("Early.bsa", "Ring of the first list");
    Archive("Late.bsa", "Ring of the second list");
    std::filesystem::remove(data / "Localized.bsa");
    WriteText(dir.Path() / "Skyrim.ini", "[Archive]\nsResourceArchiveList2=Late.bsa\nsResourceArchiveList="
                                         "Early.bsa, Skyrim - Interface.bsa\n");
    out = Tool("why --game " + Quote(game.string()) + " --plugins " + plugins + " --ini " +
               Quote((dir.Path() / "Skyrim.ini").string()) + " LocRing");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of the second list', from the string table in Late.bsa"));

    Put(data / "Strings" / "LOCALIZED_ENGLISH.strings", Table("Loose Ring"));
    out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Loose Ring', from the string table in"));
    EXPECT_THAT(out.output, HasSubstr("LOCALIZED_ENGLISH.strings"));
}

TEST_F(GameFolder, AScenarioOnTheDataFolderFindsTheNamesInItsArchives) {
    Archive("Localized.bsa", "Ring of its own archive");
    WriteText(dir.Path() / "data.toml", "[world]\ndata = \"steamapps/common/Skyrim Special Edition/Data\"\n"
                                        "[world.dataForms]\nring = \"LocRing\"\n");
    auto out = Tool("why " + Quote((dir.Path() / "data.toml").string()) + " ring");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of its own archive', from the string table in Localized.bsa"));
}

TEST_F(GameFolder, ATableFoundNowhereIsAnErrorUnlessAskedToGoOn) {
    Archive("Skyrim - Interface.bsa", "Anneau", 104, "french");
    auto out = Tool("registry --game " + Quote(game.string()) + " --plugins " + plugins);
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_THAT(out.output, HasSubstr("Localized.esp: localized, but Localized_English.STRINGS is not in any "
                                      "place the game looks for its English tables"));
    EXPECT_THAT(out.output, HasSubstr("loose in " + (data / "Strings").string()));
    EXPECT_THAT(out.output, HasSubstr("the last loaded first: Skyrim - Interface.bsa"));
    EXPECT_THAT(out.output, HasSubstr("not in the Data folder: Localized - Textures.bsa, Localized.bsa"));
    EXPECT_THAT(out.output, HasSubstr("--missing-strings=warn"));

    out =
        Tool("registry --game " + Quote(game.string()) + " --plugins " + plugins + " --missing-strings=warn");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("warning: Localized.esp: localized, but Localized_English.STRINGS"));
    EXPECT_THAT(out.output, HasSubstr("its names are left empty"));
    // Each language is looked for under its own name.
    out = Tool("why --game " + Quote(game.string()) + " --plugins " + plugins + " --language French LocRing");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Anneau', from the string table in Skyrim - Interface.bsa"));
    out = Tool("why --game " + Quote(game.string()) + " --plugins " + plugins + " --language German LocRing");
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_THAT(out.output,
                HasSubstr("Localized_German.STRINGS is not in any place the game looks for its German"));
}

TEST_F(GameFolder, ABrokenArchiveIsWarnedOfAndSkipped) {
    Archive("Skyrim - Interface.bsa", "Ring of the Interface");
    Archive("Localized.bsa", "Ring of its own archive");
    auto bytes = testing_plugins::ReadAll(data / "Localized.bsa");
    bytes.resize(70); // its header and folder records, not the folders' file records
    WriteFile(data / "Localized.bsa", bytes);
    auto out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("warning: Localized.bsa: at offset 0x"));
    EXPECT_THAT(out.output, HasSubstr("run past the archive's end (the archive is skipped)"));
    EXPECT_THAT(out.output,
                HasSubstr("'Ring of the Interface', from the string table in Skyrim - Interface.bsa"));
}

TEST_F(GameFolder, AnSEArchiveNeedsLz4) {
    Archive("Localized.bsa", "Ring of SE", 105);
    auto out = Why();
    if (ArchivesReadLz4()) {
        ASSERT_EQ(out.exitCode, 0) << out.output;
        EXPECT_THAT(out.output, HasSubstr("'Ring of SE'"));
    } else {
        EXPECT_EQ(out.exitCode, 3) << out.output;
        EXPECT_THAT(out.output, HasSubstr("this build reads no LZ4 archives; use the Linux or MSVC build"));
    }
}

TEST_F(GameFolder, FindsPluginsTxtAndSkyrimIniInTheProtonPrefix) {
    Archive("Late.bsa", "Ring of the prefix's INI", 104, "french");
    auto user =
        dir.Path() / "steamapps" / "compatdata" / "489830" / "pfx" / "drive_c" / "users" / "steamuser";
    auto list = user / "AppData" / "Local" / "Skyrim Special Edition" / "Plugins.txt";
    WriteText(list, "*Mod.esp\n*Localized.esp\n");
    auto ini = user / "Documents" / "My Games" / "Skyrim Special Edition" / "Skyrim.ini";
    WriteText(ini, "[General]\nsLanguage=French\n[Archive]\nsResourceArchiveList=Late.bsa\n");
    auto out = Tool("why --game " + Quote(game.string()) + " LocRing");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("Read      Plugins.txt: " + list.string()));
    EXPECT_THAT(out.output, HasSubstr("Read      Skyrim.ini: " + ini.string()));
    EXPECT_THAT(out.output, HasSubstr("Read      language: French (Skyrim.ini's sLanguage)"));
    EXPECT_THAT(out.output, HasSubstr("'Ring of the prefix's INI', from the string table in Late.bsa"));
    // Light.esl is not in the prefix's list: inactive.
    auto registry = Tool("registry --game " + Quote(game.string()));
    ASSERT_EQ(registry.exitCode, 0) << registry.output;
    EXPECT_THAT(registry.output, Not(HasSubstr("Light.esl")));
    // Given, the list wins over the one found.
    registry = Tool("registry --game " + Quote(game.string()) + " --plugins " + plugins);
    EXPECT_THAT(registry.output, HasSubstr("Light.esl"));
    EXPECT_THAT(registry.output, HasSubstr("(given)"));
}

// An MO2 instance over the game folder: mods A (lower) and B (higher
// priority) both bring the localized file's table; C is disabled.
class ModOrganizer : public GameFolder {
protected:
    ModOrganizer() {
        instance = dir.Path() / "MO2";
        std::string gamePath = game.string();
        std::string escaped;
        for (char c : gamePath)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        WriteText(instance / "ModOrganizer.ini",
                  "[General]\ngameName=Skyrim Special Edition\ngamePath=@ByteArray(" + escaped +
                      ")\nselected_profile=@ByteArray(Default)\n");
        auto profile = instance / "profiles" / "Default";
        WriteText(
            profile / "modlist.txt",
            "# This file was automatically generated by Mod Organizer.\r\n-C\r\n+B\r\n*DLC: Dawnguard\r\n"
            "+Tools_separator\r\n+A\r\n");
        WriteText(profile / "plugins.txt", "*Mod.esp\n*Localized.esp\n");
        WriteText(instance / "profiles" / "Other" / "modlist.txt", "+A\n+B\n");
        WriteText(instance / "profiles" / "Other" / "plugins.txt", "*Mod.esp\n*Localized.esp\n");
        // The localized file itself is a mod's, not the game's.
        std::filesystem::create_directories(instance / "mods" / "A");
        std::filesystem::rename(data / "Localized.esp", instance / "mods" / "A" / "Localized.esp");
        Put(instance / "mods" / "A" / "Strings" / "Localized_English.STRINGS", Table("Ring of A"));
        Put(instance / "mods" / "B" / "STRINGS" / "localized_english.strings", Table("Ring of B"));
        Put(instance / "mods" / "C" / "Strings" / "Localized_English.STRINGS", Table("Ring of C"));
        WriteText(instance / "overwrite" / "readme.txt", "nothing");
    }
    Outcome Why(const std::string& more = "") {
        return Tool("why --mo2 " + Quote(instance.string()) + more + " LocRing");
    }
    std::filesystem::path instance;
};

TEST_F(ModOrganizer, AHigherPriorityModWinsAndOverwriteOverAll) {
    auto out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of B', from the string table in"));
    EXPECT_THAT(out.output, HasSubstr("profile Default, 2 enabled mods over"));
    // The registry's page takes the instance's world as it takes any other.
    auto page = dir.Path() / "registry.html";
    out = Tool("registry --mo2 " + Quote(instance.string()) + " --html " + Quote(page.string()));
    ASSERT_EQ(out.exitCode, 0) << out.output;
    auto html = testing_plugins::ReadAll(page);
    EXPECT_THAT(std::string(html.begin(), html.end()), HasSubstr("Ring of B"));
    out = Why(" --profile Other");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of A', from the string table in"));
    Put(instance / "overwrite" / "Strings" / "Localized_English.STRINGS", Table("Ring of overwrite"));
    out = Why();
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("'Ring of overwrite', from the string table in"));
    // Nothing was copied into the game's folder.
    EXPECT_FALSE(std::filesystem::exists(data / "Localized.esp"));
    EXPECT_FALSE(std::filesystem::exists(data / "Strings" / "Localized_English.STRINGS"));
}

TEST_F(ModOrganizer, AMissingProfileOrInstanceIsTold) {
    auto out = Why(" --profile Nobody");
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_THAT(out.output, HasSubstr("no profile Nobody"));
    out = Tool("registry --mo2 " + Quote(game.string()));
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_THAT(out.output, HasSubstr("no ModOrganizer.ini"));
    out = Tool("registry --mo2 " + Quote(instance.string()) + " --data " + Quote(data.string()));
    EXPECT_EQ(out.exitCode, 2) << out.output;
}

TEST_F(ModOrganizer, AScenarioTakesTheInstanceAsItsWorld) {
    WriteText(dir.Path() / "instance.toml", "[world]\nmo2 = \"MO2\"\nprofile = \"Other\"\n"
                                            "[world.dataForms]\nring = \"LocRing\"\n");
    auto out = Tool("why " + Quote((dir.Path() / "instance.toml").string()) + " ring");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("Ring of A"));
    WriteText(dir.Path() / "both.toml", "[world]\nmo2 = \"MO2\"\ngame = \"MO2\"\n");
    out = Tool("registry " + Quote((dir.Path() / "both.toml").string()));
    EXPECT_EQ(out.exitCode, 2) << out.output;
    EXPECT_THAT(out.output, HasSubstr("give one of data, game and mo2"));
}

TEST(ArchiveLists, EachKeyFromTheUsersIniElseTheGamesDefaultsThenThePluginsOwn) {
    testing_plugins::ScratchDir dir;
    WriteText(dir.Path() / "Skyrim.ini", "[Archive]\nsResourceArchiveList=User.bsa, Mod.bsa\n");
    WriteText(dir.Path() / "Skyrim_Default.ini",
              "[Archive]\nsResourceArchiveList=Shadowed.bsa\nsResourceArchiveList2=Default2.bsa\n");
    auto lists = ReadArchiveLists(dir.Path() / "Skyrim.ini", dir.Path() / "Skyrim_Default.ini");
    EXPECT_EQ(lists.names, (std::vector<std::string>{"User.bsa", "Mod.bsa", "Default2.bsa"}));
    EXPECT_EQ(lists.from,
              "sResourceArchiveList from Skyrim.ini, sResourceArchiveList2 from Skyrim_Default.ini");
    // An archive the INI loads loads once, at its first place.
    EXPECT_EQ(LoadedArchives(lists.names, {dir.Path() / "Skyrim.esm", dir.Path() / "MOD.esp"}),
              (std::vector<std::string>{"User.bsa", "Mod.bsa", "Default2.bsa", "Skyrim.bsa",
                                        "Skyrim - Textures.bsa", "MOD - Textures.bsa"}));
    auto defaults = ReadArchiveLists(std::nullopt, dir.Path() / "Missing.ini");
    ASSERT_EQ(defaults.names.size(), 18u);
    EXPECT_EQ(defaults.names[2], "Skyrim - Interface.bsa");
    EXPECT_EQ(defaults.names.back(), "Skyrim - Patch.bsa");
}

TEST(DataFolderOverlay, TheLastLayerWinsWhateverTheLetterCase) {
    testing_plugins::ScratchDir dir;
    WriteText(dir.Path() / "Game" / "Textures" / "a.dds", "game");
    WriteText(dir.Path() / "Game" / "only.txt", "game");
    WriteText(dir.Path() / "Mod" / "textures" / "A.DDS", "mod");
    auto overlay = DataFolder::Overlay({dir.Path() / "Game", dir.Path() / "Mod", dir.Path() / "Missing"});
    EXPECT_EQ(overlay.Find("TEXTURES\\a.dds"), dir.Path() / "Mod" / "textures" / "A.DDS");
    EXPECT_EQ(overlay.Find("Only.TXT"), dir.Path() / "Game" / "only.txt");
    EXPECT_FALSE(overlay.Find("textures"));
    EXPECT_FALSE(overlay.Find("other.txt"));
    EXPECT_EQ(overlay.FileCount(), 2u);
}

#ifndef _WIN32
// A link to a folder above it, as a mod's folder may hold by mistake: walked
// once, so the overlay is built and finds what lies there.
TEST(DataFolderOverlay, ALinkToAFolderAboveIsWalkedOnce) {
    testing_plugins::ScratchDir dir;
    WriteText(dir.Path() / "Mod" / "meshes" / "a.nif", "mod");
    std::filesystem::create_directory_symlink(dir.Path() / "Mod", dir.Path() / "Mod" / "meshes" / "loop");
    auto overlay = DataFolder::Overlay({dir.Path() / "Mod"});
    EXPECT_EQ(overlay.Find("meshes/a.nif"), dir.Path() / "Mod" / "meshes" / "a.nif");
    EXPECT_TRUE(overlay.Find("meshes/loop/meshes/a.nif"));
}
#endif

} // namespace
