// Trovehold.esp as the build writes it: read back by the project's reader,
// loaded by the simulated game beside the game's masters, and played on.

#include "moddata/ModPlugin.h"
#include "Command.h"
#include "ModForms.h"
#include "PluginFixtures.h"
#include "Trovehold/GameForms.h"
#include "World.h"
#include "plugins/GameData.h"
#include "plugins/PluginWriter.h"
#include "plugins/SampleData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace sim::plugins;
namespace GF = Trovehold::GameForms;
using support::Quote;
using support::RunCommand;
using testing::HasSubstr;
using testing::Not;

const std::filesystem::path kBuilt = std::filesystem::path(TROVEHOLD_MOD_DIR) / "Trovehold.esp";

struct Read {
    Signature type;
    std::uint32_t formID, flags;
    std::uint16_t formVersion;
    std::vector<std::pair<std::string, std::string>> fields; // signature, data as text or size
};

std::vector<Read> Records(const PluginFile& file) {
    std::vector<Read> records;
    Diagnostics diagnostics;
    file.ForEachRecord(
        [&](const Record& r) {
            Read read{r.type, r.formID, r.flags, r.formVersion, {}};
            SubrecordReader subs(r.body);
            Subrecord sub;
            while (subs.Next(sub))
                read.fields.emplace_back(SignatureText(sub.type),
                                         sub.type == Sig("EDID") || sub.type == Sig("FULL")
                                             ? std::string(sub.Text())
                                             : std::to_string(sub.data.size()));
            EXPECT_EQ(subs.Error(), "");
            records.push_back(std::move(read));
        },
        diagnostics);
    EXPECT_THAT(diagnostics.warnings, testing::IsEmpty());
    return records;
}

TEST(ModPlugin, TheBuildWritesWhatTheToolMakes) {
    EXPECT_EQ(testing_plugins::ReadAll(kBuilt), tools::moddata::ModPluginBytes());
}

TEST(ModPlugin, TheReaderReadsBackAnSEFileOfTheFiveForms) {
    auto file = PluginFile::Open(kBuilt);
    auto& header = file.Header();
    EXPECT_FALSE(file.IsLight()) << "VR's lookups would miss its forms in a light slot";
    EXPECT_FALSE(file.IsMaster());
    EXPECT_FALSE(file.IsLocalized());
    EXPECT_EQ(header.flags, 0u);
    EXPECT_FLOAT_EQ(header.version, 1.7f);
    EXPECT_THAT(header.masters, testing::ElementsAre("Skyrim.esm", "Update.esm"));
    EXPECT_EQ(header.nextObjectID, 0x808u);
    EXPECT_EQ(header.recordCount, 7u) << "five records and two groups";

    auto records = Records(file);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Expected {
        const char* type;
        GF::FileForm form;
        Fields fields;
    };
    const Expected expected[] = {
        {"CONT",
         GF::kCellStorageBase,
         {{"EDID", "TroveholdHomeStorageContainer"},
          {"OBND", "12"},
          {"FULL", "Trovehold Storage"},
          {"DATA", "5"}}},
        {"FLST", GF::kListNew, {{"EDID", "TroveholdArtifactsNotFound"}}},
        {"FLST", GF::kListStored, {{"EDID", "TroveholdArtifactsStored"}}},
        {"FLST", GF::kListFound, {{"EDID", "TroveholdArtifactsFound"}}},
        {"FLST", GF::kListPersistentStorage, {{"EDID", "TroveholdStorageContainers"}}},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& e = expected[i];
        auto& r = records[i];
        EXPECT_EQ(SignatureText(r.type), e.type) << i;
        EXPECT_EQ(r.formID, 0x02000000u | e.form.localID)
            << "the file's own forms: the index after its two masters";
        EXPECT_EQ(r.flags, 0u) << e.type;
        EXPECT_EQ(r.formVersion, 44) << e.type;
        // The container holds nothing (no COCT, no CNTO); the lists start empty (no LNAM).
        EXPECT_EQ(r.fields, e.fields) << e.type << " " << e.form.localID;
    }
}

// The game's two masters, with only the keywords the plug-in looks up.
void WriteMasters(const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    PluginWriter::Options skyrimOptions;
    skyrimOptions.flags = kMasterFlag;
    PluginWriter skyrim(skyrimOptions);
    skyrim.Add(Sig("KYWD"), GF::kHomeKeyword.localID, Fields().Text(Sig("EDID"), "LocTypePlayerHouse"));
    skyrim.Add(Sig("KYWD"), GF::kArmorRaceKeyword.localID, Fields().Text(Sig("EDID"), "ActorTypeNPC"));
    skyrim.Write(data / "Skyrim.esm");
    PluginWriter::Options updateOptions = skyrimOptions;
    updateOptions.masters = {"Skyrim.esm"};
    PluginWriter update(updateOptions);
    update.Add(Sig("KYWD"), 0x01000000 | GF::kIncludeKeyword.localID,
               Fields().Text(Sig("EDID"), "TroveholdInclude"));
    update.Add(Sig("KYWD"), 0x01000000 | GF::kExcludeKeyword.localID,
               Fields().Text(Sig("EDID"), "TroveholdExclude"));
    update.Write(data / "Update.esm");
}

TEST(ModPlugin, TheGameFindsEveryFormThePluginLooksUpInTheFilesSlot) {
    testing_plugins::ScratchDir dir;
    WriteMasters(dir.Path());
    sim::World world;
    auto data = LoadPlugins(world, {dir.Path() / "Skyrim.esm", dir.Path() / "Update.esm", kBuilt});
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    ASSERT_EQ(data.files.size(), 3u);
    EXPECT_FALSE(data.files[2].light);
    EXPECT_EQ(data.files[2].prefix, 0x02000000u);
    EXPECT_THAT(sim::MissingModForms(world.Data()), testing::IsEmpty());
    auto& handler = world.Data();
    auto* storage = GF::Lookup<RE::TESBoundObject>(handler, GF::kCellStorageBase);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetFormID(), 0x02000800u);
    EXPECT_STREQ(storage->GetName(), "Trovehold Storage");
    ASSERT_NE(storage->As<RE::TESObjectCONT>(), nullptr);
    for (auto& list : {GF::kListNew, GF::kListStored, GF::kListFound, GF::kListPersistentStorage}) {
        auto* form = GF::Lookup<RE::BGSListForm>(handler, list);
        ASSERT_NE(form, nullptr) << list.localID;
        EXPECT_EQ(form->GetFormID(), 0x02000000u | list.localID);
        EXPECT_EQ(form->forms.size(), 0u);
    }
}

support::Outcome Tool(const std::string& arguments) {
    return RunCommand(Quote(TROVEHOLD_SIM_PATH) + " " + arguments);
}

// The sample load order of the tool's own tests, with the built file added.
class SampleDataWithMod : public testing::Test {
protected:
    SampleDataWithMod() {
        WriteSampleData(dir.Path() / "Data");
        std::ofstream(dir.Path() / "Data" / "Plugins.txt", std::ios::app | std::ios::binary)
            << "*Trovehold.esp\n";
        data = Quote((dir.Path() / "Data").string()) + " --plugins " +
               Quote((dir.Path() / "Data" / "Plugins.txt").string());
    }
    testing_plugins::ScratchDir dir;
    std::string data;
};

TEST_F(SampleDataWithMod, RegistryFindsAllNineFormsOfThePluginsStart) {
    std::filesystem::copy_file(kBuilt, dir.Path() / "Data" / "Trovehold.esp");
    auto out = Tool("registry --data " + data);
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, Not(HasSubstr("Trovehold.esp is not in the load order")));
    EXPECT_THAT(out.output, Not(HasSubstr("lacks"))) << "four keywords and the mod's five forms are there";
    EXPECT_THAT(out.output, HasSubstr("Artifacts 10 of 21 item forms"));
}

// The check is the plug-in's: a data file without one of the lists, or with
// another kind of form at a list's ID, is told of.
TEST_F(SampleDataWithMod, RegistryNamesAFormTheModsFileLacks) {
    PluginWriter::Options options;
    options.masters = {"Skyrim.esm", "Update.esm"};
    PluginWriter broken(options);
    broken.Add(Sig("CONT"), 0x02000800, Fields().Text(Sig("EDID"), "Storage"));
    broken.Add(Sig("FLST"), 0x02000803, Fields());
    broken.Add(Sig("FLST"), 0x02000805, Fields());
    broken.Add(Sig("KYWD"), 0x02000806, Fields()); // not a list
    broken.Write(dir.Path() / "Data" / "Trovehold.esp");
    auto out = Tool("registry --data " + data);
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output,
                HasSubstr("warning: the load order lacks Trovehold.esp 0x000806 (the found list, a form "
                          "list): the plug-in builds no registry without it"));
    EXPECT_THAT(out.output, HasSubstr("Trovehold.esp 0x000807 (the storage containers' list"));
    EXPECT_THAT(out.output, Not(HasSubstr("0x000805")));
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The built-in session on the built file: its five forms come from the Data
// folder, none from the scenario's own declarations.
TEST(ModPlugin, TheDemoPlaysOnTheBuiltFile) {
    testing_plugins::ScratchDir dir;
    WriteMasters(dir.Path() / "Data");
    std::filesystem::copy_file(kBuilt, dir.Path() / "Data" / "Trovehold.esp");
    auto demo = ReadText(std::filesystem::path(TROVEHOLD_EXAMPLES_DIR) / "demo.toml");
    auto world = demo.find("[world]\n");
    ASSERT_NE(world, std::string::npos);
    demo.insert(world + 8, "data = \"Data\"\n");
    std::ofstream(dir.Path() / "demo.toml", std::ios::binary) << demo;

    auto out = Tool("run " + Quote((dir.Path() / "demo.toml").string()) + " --log");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("listNew [02000803]: 0 from the data file"));
    EXPECT_THAT(out.output, Not(HasSubstr("Unable to load data from Trovehold.esp")));
    EXPECT_THAT(out.output, Not(HasSubstr("FAILED")));
}

} // namespace
