// The load order as SE makes it from a Data folder and its lists.

#include "plugins/LoadOrder.h"
#include "PluginFixtures.h"
#include "plugins/PluginWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::plugins;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(PluginsText, StarMarksActiveLinesCommentsAndBlanksAreDropped) {
    auto lines = ParsePluginsText(
        "\xEF\xBB\xBF# Plugins\r\n*Mod.esp\r\n\r\nOff.esp\n  *Spaced.esm  \n#*Commented.esp\n*");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "Mod.esp");
    EXPECT_TRUE(lines[0].active);
    EXPECT_EQ(lines[1].name, "Off.esp");
    EXPECT_FALSE(lines[1].active);
    EXPECT_EQ(lines[2].name, "Spaced.esm");
    EXPECT_TRUE(lines[2].active);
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

TEST_F(LoadOrderFolder, LoadOrderTxtOrdersTheActiveFiles) {
    Plugin("A.esp");
    Plugin("B.esp");
    Plugin("C.esp");
    Text(dir.Path() / "Plugins.txt", "*A.esp\n*B.esp\n*C.esp\n");
    Text(dir.Path() / "loadorder.txt", "C.esp\nA.esp\n");
    auto order =
        ResolveLoadOrder({data, dir.Path() / "Plugins.txt", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_THAT(Names(order), ElementsAre("C.esp", "A.esp", "B.esp"));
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

} // namespace
