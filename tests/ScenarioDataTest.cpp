// Scenarios on a Data folder of plug-in files: the real forms load first, the
// scenario's own follow, and the plug-in builds its registry from both.

#include "Command.h"
#include "PluginFixtures.h"
#include "Scenario.h"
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
    EXPECT_EQ(scenario.world.dataForms[0].kind, sim::scenario::FormKind::Weapon);
    EXPECT_EQ(scenario.world.dataForms[2].kind, sim::scenario::FormKind::Book);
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
        BadData{"ARecordKindWithoutAlias", "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"ModSwords\"\n",
                "ModSwords is a FLST record, which a scenario cannot name"},
        BadData{"AnAliasTakenTwice",
                "[world]\ndata = \"Data\"\n[world.dataForms]\nx = \"ModSword\"\n[world.forms]\nx = { type = "
                "\"misc\" }\n",
                "'x'"}),
    [](const auto& info) { return info.param.name; });

} // namespace
