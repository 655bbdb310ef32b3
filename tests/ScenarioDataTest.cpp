// Scenarios on a Data folder of plug-in files: the real forms load first, the
// scenario's own follow, and the plug-in builds its registry from both.

#include "Command.h"
#include "PluginFixtures.h"
#include "Scenario.h"
#include "plugins/PluginWriter.h"
#include "plugins/SampleData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

using testing::HasSubstr;

constexpr const char* kScenario = R"([world]
data = "Data"
plugins = ["Mod.esp", "Light.esl"]
settings = "DumpItemList = true\r\n"

[world.dataForms]
dawnBlade = "ModSword"
coin = "LightCoin"
tome = "ModTome"

[world.forms]
pebble = { type = "misc", name = "Lucky Pebble" }

[world.cells]
camp = { name = "Camp" }

[world.references]
bladeOnRock = { base = "dawnBlade", cell = "camp" }

[world.player]
cell = "camp"
inventory = { coin = 1, pebble = 1 }

[[step]]
message = "postload"

[[step]]
message = "newgame"

[[step]]
expect = "artifacts"
equals = 10

[[step]]
call = "RescanFoundArtifacts"

[[step]]
expect = "found"
has = ["coin", "pebble"]
lacks = ["dawnBlade"]

[[step]]
pickup = "bladeOnRock"

[[step]]
expect = "found"
has = ["dawnBlade"]
)";

using support::Outcome;
using support::Quote;
using support::RunCommand;

class ScenarioOnData : public testing::Test {
protected:
    ScenarioOnData() { sim::plugins::WriteSampleData(dir.Path() / "Data"); }
    std::filesystem::path Write(const std::string& text) {
        auto path = dir.Path() / "data.toml";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    testing_plugins::ScratchDir dir;
};

TEST_F(ScenarioOnData, DataFilesComeFirstAndTheScenariosOwnFilesFollow) {
    auto scenario = sim::scenario::ParseFile(Write(kScenario).string());
    EXPECT_THAT(scenario.world.files,
                testing::ElementsAre("Skyrim.esm", "Update.esm", "Mod.esp", "Trovehold.esp", "Scenario.esp"));
    ASSERT_EQ(scenario.world.dataFiles.size(), 4u); // and Light.esl
    ASSERT_EQ(scenario.world.dataForms.size(), 3u);
    EXPECT_EQ(scenario.world.dataForms[0].kind, sim::FormKind::Weapon);
    EXPECT_EQ(scenario.world.dataForms[2].kind, sim::FormKind::Book);
}

TEST_F(ScenarioOnData, PlaysOnTheRealFormsTogetherWithItsOwn) {
    auto out = RunCommand(Quote(TROVEHOLD_SIM_PATH) + " run " + Quote(Write(kScenario).string()) + " --log");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("[FE000900] Light Coin"));
    EXPECT_THAT(out.output, HasSubstr("[00012EB7] Honed Iron Sword"));
}

// The Data folder is the scenario's neighbour wherever the tool is started:
// the session plays in its sandbox folder, not in the folder it was started in.
TEST_F(ScenarioOnData, AFolderRelativeToTheScenarioIsFoundFromWhereverTheToolStarts) {
    const std::pair<const char*, const char*> cases[] = {
        {"data.toml", "Data"},
        {"plays/data.toml", "../Data"},
    };
    for (auto& [name, data] : cases) {
        std::string text = kScenario;
        text.replace(text.find("\"Data\""), 6, std::string("\"") + data + "\"");
        std::filesystem::create_directories((dir.Path() / name).parent_path());
        std::ofstream(dir.Path() / name, std::ios::binary) << text;
#ifdef _WIN32
        auto cd = "cd /d " + Quote(dir.Path().string()) + " && ";
#else
        auto cd = "cd " + Quote(dir.Path().string()) + " && ";
#endif
        for (std::string command : {"run", "registry", "why"}) {
            auto out = RunCommand(cd + Quote(TROVEHOLD_SIM_PATH) + " " + command + " " + name +
                                  (command == "why" ? " dawnBlade" : ""));
            EXPECT_EQ(out.exitCode, 0) << name << ", " << command << ": " << out.output;
            EXPECT_THAT(out.output, HasSubstr(command == "registry" ? "Mod.esp" : "Dawn Blade"))
                << out.output;
        }
    }
}

// Trovehold.esp itself from the Data folder: the mod's lists are its forms,
// which the expectations check by their short names, and a list of the folder
// named by its editor ID is checked as well.
class ModFromData : public ScenarioOnData {
protected:
    // The mod's data file, with the lists whose local IDs are given.
    void WriteMod(std::initializer_list<std::pair<std::uint32_t, const char*>> lists) {
        using namespace sim::plugins;
        PluginWriter::Options options;
        options.masters = {"Skyrim.esm", "Update.esm"};
        PluginWriter mod(options);
        mod.Add(Sig("CONT"), 0x02000800, Fields().Text(Sig("EDID"), "TroveholdStorage"));
        for (auto& [local, editorID] : lists)
            mod.Add(Sig("FLST"), 0x02000000 | local, Fields().Text(Sig("EDID"), editorID));
        mod.Write(dir.Path() / "Data" / "Trovehold.esp");
    }
    static std::string Scenario(const std::string& steps) {
        return R"([world]
data = "Data"
plugins = ["Mod.esp", "Light.esl", "Trovehold.esp"]
[world.dataForms]
dawnBlade = "ModSword"
coin = "LightCoin"
swords = "ModSwords"
modFound = "TroveholdListFound"
[world.cells]
camp = { name = "Camp" }
[world.references]
bladeOnRock = { base = "dawnBlade", cell = "camp" }
[world.player]
cell = "camp"
inventory = { coin = 1 }
[[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
call = "RescanFoundArtifacts"
)" + steps;
    }
};

TEST_F(ModFromData, ItsListsAreChecked) {
    WriteMod({{0x803, "TroveholdListNew"},
              {0x805, "TroveholdListStored"},
              {0x806, "TroveholdListFound"},
              {0x807, "TroveholdListStorage"}});
    auto path = Write(Scenario(R"([[step]]
expect = "found"
has = ["coin"]
lacks = ["dawnBlade"]
[[step]]
pickup = "bladeOnRock"
[[step]]
expect = "modFound"
has = ["coin", "dawnBlade"]
[[step]]
expect = "swords"
has = ["dawnBlade"]
size = 2
)"));
    auto out = RunCommand(Quote(TROVEHOLD_SIM_PATH) + " run " + Quote(path.string()));
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("+ found    [02000800] Dawn Blade"));
}

TEST_F(ModFromData, AListItLacksFailsTheExpectationThatNamesIt) {
    WriteMod({{0x803, "TroveholdListNew"}, {0x806, "TroveholdListFound"}});
    auto path = Write(Scenario("[[step]]\nexpect = \"stored\"\nsize = 0\n"));
    auto out = RunCommand(Quote(TROVEHOLD_SIM_PATH) + " run " + Quote(path.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_THAT(out.output,
                HasSubstr(":22: expectation failed: listStored is not in the world: Trovehold.esp "
                          "of the Data folder (form 000805) has no such form list"));
}

struct BadData {
    const char* name;
    std::string world;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const BadData& c) {
    return out << c.name;
}

class ScenarioOnBadData : public ScenarioOnData, public testing::WithParamInterface<BadData> {};

TEST_P(ScenarioOnBadData, IsRefusedWithTheLineAndTheReason) {
    auto path = Write(GetParam().world + "\n[[step]]\nmessage = \"postload\"\n");
    try {
        sim::scenario::ParseFile(path.string());
        FAIL() << "no error";
    } catch (const sim::scenario::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
        EXPECT_GT(e.line, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioOnBadData,
    testing::Values(
        BadData{"NoSuchFolder", "[world]\ndata = \"Nowhere\"\n", "the Data folder cannot be read: "},
        BadData{"PluginsWithoutData", "[world]\nplugins = [\"Mod.esp\"]\n", "give data as well"},
        BadData{"AnActiveFileThatIsNotThere", "[world]\ndata = \"Data\"\nplugins = [\"Gone.esp\"]\n",
                "Gone.esp is active but not in the Data folder"},
        BadData{"AnUnknownEditorID", "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"NoSuchForm\"\n",
                "no form of the Data folder has the editor ID NoSuchForm"},
        BadData{"ARecordKindWithoutAlias",
                "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"BreezehomeCell\"\n",
                "BreezehomeCell is a CELL record, which a scenario cannot name"},
        BadData{"EntriesOfAListOfTheDataFolder",
                "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"ModSwords\"\n[world.lists]\nx = []\n",
                "list 'x' is a form of the Data folder, whose file gives its entries"},
        BadData{"AnAliasTakenTwice",
                "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"ModSword\"\n[world.forms]\nx = { type = "
                "\"misc\" }\n",
                "'x'"}),
    [](const auto& info) { return info.param.name; });

} // namespace
