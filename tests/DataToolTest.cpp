// trovehold-sim registry and why on a Data folder of plug-in files.

#include "Command.h"
#include "PluginFixtures.h"
#include "plugins/PluginWriter.h"
#include "plugins/SampleData.h"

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

// With --json an error is the error object on standard output as well.
TEST_F(DataTool, ErrorsInJsonAreAnErrorObject) {
    const std::pair<std::string, const char*> cases[] = {
        {"why --data " + data + " NoSuchForm --json", "no form NoSuchForm"},
        {"registry --data " + Quote((dir.Path() / "Nowhere").string()) + " --json", "Nowhere"},
    };
    for (auto& [arguments, message] : cases) {
        auto out = Tool(arguments);
        EXPECT_NE(out.exitCode, 0) << out.output;
        EXPECT_THAT(out.output, testing::ContainsRegex(R"(\{"formatVersion":[0-9]+,"error":\{"message":")"))
            << out.output;
        EXPECT_THAT(out.output, HasSubstr(message)) << out.output;
    }
}

TEST(DataToolOnRealFiles, ReadsTheGamesOwnFiles) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    auto out = Tool("registry --data " + Quote(testing_plugins::FixturesDir().string()) + " --json");
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("\"file\" : \"Blank - Master Dependent.esm\""));
    EXPECT_THAT(out.output, HasSubstr("\"total\" : 0"));
    auto why = Tool("why --data " + Quote(testing_plugins::FixturesDir().string()) + " TestInteriorCell");
    EXPECT_EQ(why.exitCode, 0) << why.output;
    EXPECT_THAT(why.output, HasSubstr("cell 'TestInteriorCell' of Blank.esm"));
}

} // namespace
