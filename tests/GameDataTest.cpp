// Plug-in files read into the simulated game: the forms, their IDs in the
// load order, overrides, light and localized files, and the registry the
// plug-in's own selection makes of them.

#include "plugins/GameData.h"
#include "Explain.h"
#include "PluginFixtures.h"
#include "World.h"
#include "plugins/LoadOrder.h"
#include "plugins/PluginWriter.h"
#include "plugins/SampleData.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::plugins;
using testing::HasSubstr;
using testing_plugins::FixturesDir;

class SampleGame : public testing::Test {
protected:
    SampleGame() {
        WriteSampleData(dir.Path());
        LoadOrderSources sources;
        sources.dataDir = dir.Path();
        sources.pluginsFile = dir.Path() / "Plugins.txt";
        order = ResolveLoadOrder(sources);
        data = LoadPlugins(world, order.files, {"English", dir.Path()});
    }
    template <class T> T* Form(RE::FormID id) {
        auto* form = world.Find(id);
        return form ? form->As<T>() : nullptr;
    }
    testing_plugins::ScratchDir dir;
    sim::World world;
    LoadOrder order;
    LoadedData data;
};

TEST_F(SampleGame, FilesTakeTheirSlotsMastersFirstLightOnesApart) {
    ASSERT_EQ(data.files.size(), 5u);
    std::vector<std::pair<std::string, RE::FormID>> slots;
    for (auto& f : data.files)
        slots.emplace_back(f.name, f.prefix);
    EXPECT_THAT(slots, testing::ElementsAre(
                           testing::Pair("Skyrim.esm", 0x00000000u), testing::Pair("Update.esm", 0x01000000u),
                           testing::Pair("Light.esl", 0xFE000000u), testing::Pair("Mod.esp", 0x02000000u),
                           testing::Pair("Localized.esp", 0x03000000u)));
    EXPECT_THAT(order.notes, testing::Contains(HasSubstr("Missing.esp")).Times(0));
}

TEST_F(SampleGame, ItemsCarryTheirFlagsNamesKeywordsAndRaces) {
    auto* sword = Form<RE::TESObjectWEAP>(0x02000800);
    ASSERT_NE(sword, nullptr);
    EXPECT_STREQ(sword->GetName(), "Dawn Blade");
    EXPECT_TRUE(sword->GetPlayable());
    EXPECT_STREQ(data.Source(0x02000800)->model, "Weapons\\Iron\\LongSword.nif");
    EXPECT_TRUE(Form<RE::TESObjectWEAP>(0x02000801)->IsBound());
    EXPECT_FALSE(Form<RE::TESObjectWEAP>(0x02000802)->GetPlayable());
    EXPECT_EQ(Form<RE::TESObjectWEAP>(0x02000803)->weaponData.flags.underlying(), 0x08);
    EXPECT_STREQ(Form<RE::TESObjectWEAP>(0x02000804)->GetName(), "");

    EXPECT_EQ(Form<RE::TESObjectARMO>(0x02000810)->race, Form<RE::TESRace>(0x00000019));
    EXPECT_EQ(Form<RE::TESObjectARMO>(0x02000812)->race, Form<RE::TESRace>(0x00013746));
    EXPECT_FALSE(Form<RE::TESObjectARMO>(0x02000813)->GetPlayable()); // BODT's own flag
    EXPECT_TRUE(Form<RE::TESRace>(0x00013746)->HasKeyword(Form<RE::BGSKeyword>(0x00013794)));

    auto* tome = Form<RE::TESObjectBOOK>(0x02000820);
    ASSERT_NE(tome->inventoryModel, nullptr);
    EXPECT_STREQ(tome->inventoryModel->GetModel(), "Clutter\\Books\\BookTome01.nif");
    EXPECT_EQ(tome->pickupSound, Form<RE::BGSSoundDescriptorForm>(0x0003E5B0));
    EXPECT_TRUE(Form<RE::TESObjectBOOK>(0x02000821)->TeachesSpell());

    auto* include = Form<RE::BGSKeyword>(0x01AFC11A);
    ASSERT_NE(include, nullptr);
    EXPECT_EQ(include->editorID, "TroveholdInclude");
    EXPECT_TRUE(Form<RE::AlchemyItem>(0x02000840)->HasKeyword(include));
    EXPECT_EQ(Form<RE::TESSoulGem>(0x02000860)->GetNumKeywords(), 2u);
    EXPECT_EQ(data.Source(0x02000830)->pickupSound, 0x0003E5B0u);
}

TEST_F(SampleGame, ALaterFileReplacesTheWholeRecord) {
    auto* iron = Form<RE::TESObjectWEAP>(0x00012EB7);
    ASSERT_NE(iron, nullptr);
    EXPECT_STREQ(iron->GetName(), "Honed Iron Sword");
    EXPECT_EQ(data.Source(0x00012EB7)->file, 3u); // Mod.esp
    EXPECT_EQ(data.Source(0x00012EB7)->overrides, 1u);
    EXPECT_EQ(data.overrides, 1u);
    // Still one form, in the master's place among the weapons.
    auto weapons = world.Data().GetFormArray(RE::FormType::Weapon);
    EXPECT_EQ(weapons.front(), iron);
}

TEST_F(SampleGame, LightFileFormsLiveInTheFESpace) {
    auto* coin = Form<RE::TESObjectMISC>(0xFE000900);
    ASSERT_NE(coin, nullptr);
    EXPECT_STREQ(coin->GetName(), "Light Coin");
    EXPECT_EQ(world.Data().LookupForm(0x900, "Light.esl"), coin);
    EXPECT_TRUE(coin->HasKeyword(Form<RE::BGSKeyword>(0x01AFC11A)));
}

TEST_F(SampleGame, ALoadedFormTakesMoreKeywordsLikeAnyOther) {
    auto* coin = Form<RE::TESObjectMISC>(0xFE000900);
    auto* other = Form<RE::BGSKeyword>(0x000FC1A3);
    ASSERT_NE(other, nullptr);
    auto before = coin->GetNumKeywords();
    EXPECT_TRUE(coin->AddKeyword(other));
    EXPECT_FALSE(coin->AddKeyword(other));
    EXPECT_EQ(coin->GetNumKeywords(), before + 1);
    EXPECT_TRUE(coin->HasKeyword(Form<RE::BGSKeyword>(0x01AFC11A)));
    EXPECT_TRUE(coin->HasKeyword(other));
}

TEST_F(SampleGame, LocalizedNamesComeFromTheStringTable) {
    auto* ring = Form<RE::TESObjectMISC>(0x03000800);
    ASSERT_NE(ring, nullptr);
    EXPECT_STREQ(ring->GetName(), "Gold Ring \xE2\x82\xAC"); // Windows-1252's euro sign, as UTF-8
}

TEST_F(SampleGame, ListsContainersActorsCellsAndReferences) {
    auto* list = Form<RE::BGSListForm>(0x02000870);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->forms.size(), 2u);
    EXPECT_EQ(list->forms[1], world.Find(0x00012EB7));

    auto* chest = Form<RE::TESObjectCONT>(0x000A0002);
    ASSERT_EQ(chest->numContainerObjects, 1u);
    EXPECT_EQ(chest->containerObjects[0]->obj, world.Find(0x00012EB7));

    auto* cell = Form<RE::TESObjectCELL>(0x000A0000);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->IsInteriorCell());
    ASSERT_NE(cell->GetLocation(), nullptr);
    EXPECT_TRUE(cell->GetLocation()->HasKeyword(Form<RE::BGSKeyword>(0x000FC1A3)));
    ASSERT_EQ(cell->references.size(), 3u);
    // Persistent references first, as the file holds them.
    EXPECT_EQ(cell->references.front()->GetBaseObject(), chest);
    EXPECT_EQ(cell->references.back()->GetBaseObject(), world.Find(0x00012EB7));
    // The actor's base is a compressed record.
    auto* lydia = Form<RE::TESNPC>(0x000A0003);
    ASSERT_NE(lydia, nullptr);
    EXPECT_EQ(lydia->race, Form<RE::TESRace>(0x00013746));
    EXPECT_EQ(cell->references[1]->GetBaseObject(), lydia);
    EXPECT_TRUE(cell->references[1]->AsReference());
}

TEST_F(SampleGame, TheRegistryIsThePluginsOwnSelection) {
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    auto summary = sim::explain::Summarize(world.Data(), false);
    std::vector<RE::FormID> ids;
    for (auto* form : summary.artifacts)
        ids.push_back(form->GetFormID());
    EXPECT_THAT(ids, testing::ElementsAre(0x00012EB7, 0x02000800, 0x02000810, 0x02000812, 0x02000820,
                                          0x02000830, 0x02000840, 0x02000850, 0x03000800, 0xFE000900));
}

TEST_F(SampleGame, EditorIDsFindTheirForms) {
    EXPECT_EQ(data.FindEditorID("modhelmet"), 0x02000810u);
    EXPECT_EQ(data.FindEditorID("NoSuchThing"), 0u);
}

// --- Faults ------------------------------------------------------------------------

std::filesystem::path WriteMod(const std::filesystem::path& dir, const std::string& name,
                               PluginWriter::Options options,
                               const std::function<void(PluginWriter&)>& fill) {
    PluginWriter writer(std::move(options));
    fill(writer);
    writer.Write(dir / PathOf(name));
    return dir / PathOf(name);
}

PluginWriter::Options Masters(std::vector<std::string> masters, std::uint32_t flags = 0) {
    PluginWriter::Options options;
    options.masters = std::move(masters);
    options.flags = flags;
    return options;
}

// --- One walk of each file ---------------------------------------------------------

TEST(GameDataOrder, FieldsNamingALaterFormOfTheirFileFindIt) {
    testing_plugins::ScratchDir dir;
    auto mod = WriteMod(dir.Path(), "Mod.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("FLST"), 0x00000900, Fields().U32(Sig("LNAM"), 0x902).U32(Sig("LNAM"), 0x901));
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "Gem").Keywords({0x903}));
        w.Add(Sig("ARMO"), 0x00000902, Fields().Text(Sig("FULL"), "Hood").U32(Sig("RNAM"), 0x904));
        w.Add(Sig("KYWD"), 0x00000903, Fields().Text(Sig("EDID"), "Later"));
        w.Add(Sig("RACE"), 0x00000904, Fields().Text(Sig("EDID"), "LaterRace"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {mod});
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    auto* list = world.Find(0x900)->As<RE::BGSListForm>();
    EXPECT_THAT(list->forms, testing::ElementsAre(world.Find(0x902), world.Find(0x901)));
    EXPECT_TRUE(
        world.Find(0x901)->As<RE::TESObjectMISC>()->HasKeyword(world.Find(0x903)->As<RE::BGSKeyword>()));
    EXPECT_EQ(world.Find(0x902)->As<RE::TESObjectARMO>()->race, world.Find(0x904));
}

TEST(GameDataOrder, AnOverrideLeavesNothingOfTheRecordBeforeIt) {
    testing_plugins::ScratchDir dir;
    auto base = WriteMod(dir.Path(), "Base.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("KYWD"), 0x00000900, Fields().Text(Sig("EDID"), "Key"));
        w.Add(Sig("MISC"), 0x00000901,
              Fields().Text(Sig("EDID"), "Gem").Text(Sig("FULL"), "Gem").Keywords({0x900}), kNonPlayableFlag);
        w.Add(Sig("FLST"), 0x00000902, Fields().U32(Sig("LNAM"), 0x901));
    });
    auto patch = WriteMod(dir.Path(), "Patch.esp", Masters({"Base.esm"}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("EDID"), "Gem"));
        w.Add(Sig("FLST"), 0x00000902, Fields().U32(Sig("LNAM"), 0x01000903));
        w.Add(Sig("MISC"), 0x01000903, Fields().Text(Sig("FULL"), "New"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {base, patch});
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    auto* gem = world.Find(0x901)->As<RE::TESObjectMISC>();
    EXPECT_STREQ(gem->GetName(), "");
    EXPECT_EQ(gem->GetNumKeywords(), 0u);
    EXPECT_TRUE(gem->GetPlayable());
    EXPECT_EQ(data.Source(0x901)->file, 1u);
    EXPECT_THAT(world.Find(0x902)->As<RE::BGSListForm>()->forms,
                testing::ElementsAre(world.Find(0x01000903)));
    EXPECT_EQ(world.Data().GetFormArray(RE::FormType::Misc).size(), 2u);
}

TEST(GameDataOrder, TheLaterOfTwoRecordsInOneFileStands) {
    testing_plugins::ScratchDir dir;
    auto mod = WriteMod(dir.Path(), "Mod.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        // The first names a keyword that comes later; the second names none.
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "First").Keywords({0x900}));
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "Second"));
        w.Add(Sig("KYWD"), 0x00000900, Fields().Text(Sig("EDID"), "Key"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {mod});
    auto* gem = world.Find(0x901)->As<RE::TESObjectMISC>();
    EXPECT_STREQ(gem->GetName(), "Second");
    EXPECT_EQ(gem->GetNumKeywords(), 0u);
    EXPECT_EQ(data.forms, 2u);
}

TEST(GameDataOrder, AFormOfTheWorldKeepsItsOwnFields) {
    testing_plugins::ScratchDir dir;
    auto mod = WriteMod(dir.Path(), "Mod.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "From the file"));
        w.Add(Sig("MISC"), 0x00000902, Fields().Text(Sig("FULL"), "Other"));
    });
    sim::World world;
    auto* own = world.CreateWithID<RE::TESObjectMISC>(0x901, "The world's own");
    auto data = LoadPlugins(world, {mod});
    EXPECT_EQ(world.Find(0x901), own);
    EXPECT_STREQ(own->GetName(), "The world's own");
    EXPECT_EQ(data.Source(0x901), nullptr);
    ASSERT_EQ(data.diagnostics.warnings.size(), 1u);
    EXPECT_THAT(data.diagnostics.warnings[0],
                HasSubstr("0x00000901 is a form of the world already (left out)"));
    EXPECT_STREQ(world.Find(0x902)->GetName(), "Other");
}

TEST(GameDataFaults, AMissingMasterIsAnErrorNamingBoth) {
    testing_plugins::ScratchDir dir;
    auto mod = WriteMod(dir.Path(), "Mod.esp", Masters({"Skyrim.esm"}), [](auto&) {});
    sim::World world;
    try {
        LoadPlugins(world, {mod});
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Mod.esp: its master Skyrim.esm is not loaded before it"));
    }
}

TEST(GameDataFaults, FormsThatCannotBeMadeRightAreLeftOutWithAWarning) {
    testing_plugins::ScratchDir dir;
    auto base = WriteMod(dir.Path(), "Base.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("KYWD"), 0x00000900, Fields().Text(Sig("EDID"), "Key"));
    });
    auto light = WriteMod(dir.Path(), "Small.esp", Masters({"Base.esm"}, kLightFlag), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x01000FFF, Fields().Text(Sig("FULL"), "Last"));
        w.Add(Sig("MISC"), 0x01001000, Fields().Text(Sig("FULL"), "Too far"));
        w.Add(Sig("WEAP"), 0x00000900, Fields().Text(Sig("FULL"), "Not a keyword"));
        w.Add(Sig("ALCH"), 0x01000800, Fields().Keywords({0x00000900, 0x00000901}));
        w.Add(Sig("ARMO"), 0x01000801, Fields().U32(Sig("RNAM"), 0x00000900));
    });
    sim::World world;
    auto data = LoadPlugins(world, {base, light});
    EXPECT_NE(world.Find(0xFE000FFF), nullptr);
    EXPECT_TRUE(world.Find(0x00000900)->As<RE::BGSKeyword>());
    auto* potion = world.Find(0xFE000800)->As<RE::AlchemyItem>();
    EXPECT_EQ(potion->GetNumKeywords(), 1u);
    EXPECT_EQ(world.Find(0xFE000801)->As<RE::TESObjectARMO>()->race, nullptr);
    EXPECT_THAT(data.diagnostics.warnings,
                testing::UnorderedElementsAre(HasSubstr("Small.esp: record MISC 0x01001000 at offset 0x"),
                                              HasSubstr("record WEAP 0x00000900 at offset 0x"),
                                              HasSubstr("record ALCH 0x01000800 at offset 0x"),
                                              HasSubstr("record ARMO 0x01000801 at offset 0x")));
    EXPECT_THAT(data.diagnostics.warnings[0], HasSubstr("does not fit a light file (left out)"));
    EXPECT_THAT(data.diagnostics.warnings[1], HasSubstr("overrides 0x00000900, a KYWD of Base.esm"));
    EXPECT_THAT(data.diagnostics.warnings[2], HasSubstr("its keyword 0x00000901 is not loaded (left out)"));
    EXPECT_THAT(data.diagnostics.warnings[3],
                HasSubstr("its race 0x00000900 is another kind of form (left out)"));
}

// Six bytes of a body make a subrecord, and zlib packs a run of them a
// thousand to one: a small file can hold records of millions. Reading one
// costs its inflated body and no more, its fields past the run are read, and
// the run is told of.
TEST(GameDataFaults, ARecordOfAMillionEmptySubrecordsCostsItsBodyAndIsToldOf) {
    testing_plugins::ScratchDir dir;
    constexpr std::size_t kEmpty = 1'000'000;
    auto path = WriteMod(dir.Path(), "Packed.esp", Masters({}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000800,
              Fields().Text(Sig("EDID"), "PackedCoin").Empty(Sig("XNAM"), kEmpty).Text(Sig("FULL"), "Coin"),
              0, true);
    });
    auto file = PluginFile::Open(path);
    ASSERT_LT(file.Size(), kEmpty / 100);
    std::size_t offset = 0;
    file.ForEachRecordHeader([&](const Record& record) { offset = record.offset; });
    std::vector<std::uint8_t> scratch;
    Diagnostics diagnostics;
    auto record = file.ReadRecord(offset, scratch, diagnostics);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->body.size(), 6 * kEmpty + 6 + 11 + 6 + 5);
    EXPECT_LE(scratch.capacity(), record->body.size());

    sim::World world;
    auto data = LoadPlugins(world, {path});
    auto* coin = world.Find(0x00000800);
    ASSERT_NE(coin, nullptr);
    EXPECT_STREQ(coin->GetName(), "Coin");
    EXPECT_THAT(data.diagnostics.warnings,
                testing::ElementsAre(HasSubstr("Packed.esp: record MISC 0x00000800 at offset 0x")));
    EXPECT_THAT(data.diagnostics.warnings[0],
                HasSubstr(": holds 1000000 subrecords without data (of 1000002, in 6000028 bytes inflated): "
                          "read, though no tool writes such a record"));
}

// A deleted record is the form's last record all the same (xEdit's "Conflict
// Detection and Resolution": the last record loaded wins); the game keeps the
// form, marked deleted (xEdit's "Mod Cleaning": a deleted form another file
// uses can crash the game), and its empty body gives no fields.
TEST(GameDataDeleted, ADeletedRecordWinsAndLeavesTheFormMarked) {
    testing_plugins::ScratchDir dir;
    auto base = WriteMod(dir.Path(), "Base.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields().Text(Sig("EDID"), "Gem").Text(Sig("FULL"), "Gem"));
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "Back"));
        w.Add(Sig("MISC"), 0x00000903, Fields().Text(Sig("FULL"), "Pot"));
        w.AddCell(0x00000910, Fields().Text(Sig("EDID"), "Home").U16(Sig("DATA"), 1));
        w.AddReference(0x00000910, Sig("REFR"), 0x00000911, Fields().U32(Sig("NAME"), 0x00000903));
    });
    auto patch = WriteMod(dir.Path(), "Patch.esp", Masters({"Base.esm"}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields(), kDeletedFlag);
        w.Add(Sig("MISC"), 0x00000901, Fields(), kDeletedFlag);
        w.Add(Sig("MISC"), 0x01000902, Fields(), kDeletedFlag);
        w.AddCell(0x00000910, Fields().Text(Sig("EDID"), "Home").U16(Sig("DATA"), 1));
        w.AddReference(0x00000910, Sig("REFR"), 0x00000911, Fields(), kDeletedFlag);
    });
    auto later = WriteMod(dir.Path(), "Later.esp", Masters({"Base.esm"}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("FULL"), "Restored"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {base, patch, later});
    auto* gem = world.Find(0x900);
    ASSERT_NE(gem, nullptr);
    EXPECT_TRUE(gem->IsDeleted());
    EXPECT_STREQ(gem->GetName(), "Gem");
    EXPECT_EQ(data.Source(0x900)->file, 1u);
    EXPECT_FALSE(world.Find(0x901)->IsDeleted());
    EXPECT_STREQ(world.Find(0x901)->GetName(), "Restored");
    EXPECT_TRUE(world.Find(0x01000902)->IsDeleted());
    auto* ref = world.Find(0x911);
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->IsDeleted());
    EXPECT_THAT(
        data.diagnostics.warnings,
        testing::ElementsAre(
            testing::MatchesRegex("Patch.esp: record MISC 0x00000900 at offset 0x\\w+: marked deleted: "
                                  "as the last record of 0x00000900 it leaves the form deleted, keeping "
                                  "what earlier records gave it"),
            HasSubstr("record MISC 0x00000901 at offset"), HasSubstr("record MISC 0x01000902 at offset 0x"),
            HasSubstr("record REFR 0x00000911 at offset 0x")));
    EXPECT_THAT(data.diagnostics.warnings[2], HasSubstr("leaves the form deleted, with no fields"));
}

// Form ID 0 is the null ID; in a file of the engine's old range an object ID
// of 0 with any file index stands for it too.
TEST(GameDataFaults, FormIDZeroIsToldAsTheNullID) {
    testing_plugins::ScratchDir dir;
    auto options = Masters({"Skyrim.esm"});
    options.version = 1.7f;
    auto skyrim = WriteMod(dir.Path(), "Skyrim.esm", Masters({}, kMasterFlag), [](PluginWriter&) {});
    auto mod = WriteMod(dir.Path(), "Mod.esp", options, [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000000, Fields().Text(Sig("FULL"), "Null"));
        w.Add(Sig("MISC"), 0x01000000, Fields().Text(Sig("FULL"), "Also null"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {skyrim, mod});
    EXPECT_THAT(
        data.diagnostics.warnings,
        testing::ElementsAre(
            "Mod.esp: record MISC 0x00000000 at offset 0x71: its form ID stands for 0x00000000, the null "
            "form ID, which names no form (left out)",
            HasSubstr("record MISC 0x01000000 at offset 0x94: its form ID stands for 0x00000000")));
}

// MAST names its file in Windows-1252 (esplugin decodes header strings so);
// the file on disk has a UTF-8 name, found whatever its letter case.
TEST(GameDataText, AMasterNamedInWindows1252FindsItsFile) {
    testing_plugins::ScratchDir dir;
    auto cafe = WriteMod(dir.Path(), "Caf\xC3\xA9.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields().Text(Sig("FULL"), "Cup"));
    });
    auto patch = WriteMod(dir.Path(), "Patch.esp", Masters({"CAF\xC9.ESM"}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields().Text(Sig("FULL"), "Mug"));
    });
    sim::World world;
    auto data = LoadPlugins(world, {cafe, patch});
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    EXPECT_STREQ(world.Find(0x900)->GetName(), "Mug");
    EXPECT_EQ(data.files[0].name, "Caf\xC3\xA9.esm");
}

// Its first subrecord claims more bytes than the record holds.
void BreakFirstRecord(const std::filesystem::path& path) {
    auto bytes = testing_plugins::ReadAll(path);
    std::size_t group = 24 + (bytes[4] | bytes[5] << 8);
    bytes[group + 24 + 24 + 4] = 0xF0;
    WriteFile(path, bytes);
}

TEST(GameDataFaults, ABrokenOverrideLeavesTheRecordItOverrides) {
    testing_plugins::ScratchDir dir;
    auto base = WriteMod(dir.Path(), "Base.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields().Text(Sig("EDID"), "Gem").Text(Sig("FULL"), "Gem"));
    });
    auto patch = WriteMod(dir.Path(), "Patch.esp", Masters({"Base.esm"}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000900, Fields().Text(Sig("EDID"), "Gem").Text(Sig("FULL"), "Broken Gem"));
        w.Add(Sig("MISC"), 0x01000900, Fields().Text(Sig("EDID"), "Fine").Text(Sig("FULL"), "Fine"));
    });
    auto lone = WriteMod(dir.Path(), "Lone.esp", Masters({}), [](PluginWriter& w) {
        w.Add(Sig("MISC"), 0x00000901, Fields().Text(Sig("EDID"), "Lone").Text(Sig("FULL"), "Lone"));
    });
    BreakFirstRecord(patch);
    BreakFirstRecord(lone);
    sim::World world;
    auto data = LoadPlugins(world, {base, patch, lone});
    ASSERT_NE(world.Find(0x00000900), nullptr);
    EXPECT_STREQ(world.Find(0x00000900)->GetName(), "Gem");
    EXPECT_EQ(data.Source(0x00000900)->file, 0u);
    EXPECT_STREQ(world.Find(0x01000900)->GetName(), "Fine");
    // A form with no readable record is not made at all.
    EXPECT_EQ(world.Find(0x02000901), nullptr);
    EXPECT_EQ(world.Data().GetFormArray(RE::FormType::Misc).size(), 2u);
    EXPECT_THAT(data.diagnostics.warnings,
                testing::ElementsAre(HasSubstr("Patch.esp: record MISC 0x00000900 at offset 0x"),
                                     HasSubstr("Lone.esp: record MISC 0x00000901 at offset 0x")));
}

TEST(GameDataFaults, FormsNamingAFormThatCannotBeMadeNameNothing) {
    testing_plugins::ScratchDir dir;
    auto mod = WriteMod(dir.Path(), "Mod.esm", Masters({}, kMasterFlag), [](PluginWriter& w) {
        w.Add(Sig("KYWD"), 0x00000900, Fields().Text(Sig("EDID"), "BrokenKeyword"));
        w.Add(Sig("KYWD"), 0x00000901, Fields().Text(Sig("EDID"), "Keyword"));
        w.Add(Sig("MISC"), 0x00000902, Fields().Text(Sig("FULL"), "Gem").Keywords({0x900, 0x901}));
        w.Add(Sig("FLST"), 0x00000903, Fields().U32(Sig("LNAM"), 0x900).U32(Sig("LNAM"), 0x902));
    });
    BreakFirstRecord(mod);
    sim::World world;
    auto data = LoadPlugins(world, {mod});
    EXPECT_EQ(world.Find(0x900), nullptr);
    auto* gem = world.Find(0x902)->As<RE::TESObjectMISC>();
    ASSERT_EQ(gem->GetNumKeywords(), 1u);
    EXPECT_EQ(gem->keywords[0], world.Find(0x901));
    auto* list = world.Find(0x903)->As<RE::BGSListForm>();
    ASSERT_EQ(list->forms.size(), 1u);
    EXPECT_EQ(list->forms[0], gem);
    EXPECT_EQ(world.Data().GetFormArray(RE::FormType::Keyword).size(), 1u);
}

TEST(GameDataFaults, LocalizedFilesWithoutTheirTablesOrStrings) {
    testing_plugins::ScratchDir dir;
    auto mod =
        WriteMod(dir.Path(), "Loc.esm", Masters({}, kMasterFlag | kLocalizedFlag), [](PluginWriter& w) {
            w.Add(Sig("MISC"), 0x00000800, Fields().U32(Sig("FULL"), 5));
            w.Add(Sig("MISC"), 0x00000801, Fields().U32(Sig("FULL"), 6));
        });
    {
        sim::World world;
        auto data = LoadPlugins(world, {mod});
        ASSERT_EQ(data.diagnostics.warnings.size(), 1u);
        EXPECT_THAT(data.diagnostics.warnings[0],
                    HasSubstr("Loc.esm: localized, but Loc_English.STRINGS is not in"));
        EXPECT_STREQ(world.Find(0x800)->GetName(), "");
    }
    std::filesystem::create_directories(dir.Path() / "Strings");
    WriteFile(dir.Path() / "Strings" / "Loc_English.STRINGS",
              EncodeStringTable({{5, "Five"}}, StringKind::Strings));
    {
        sim::World world;
        auto data = LoadPlugins(world, {mod});
        EXPECT_STREQ(world.Find(0x800)->GetName(), "Five");
        ASSERT_EQ(data.diagnostics.warnings.size(), 1u);
        EXPECT_THAT(data.diagnostics.warnings[0], HasSubstr("record MISC 0x00000801 at offset 0x"));
        EXPECT_THAT(data.diagnostics.warnings[0],
                    HasSubstr("its name, string 6, is not in Loc_English.STRINGS"));
    }
    // A table that does not hold together stops the load.
    WriteFile(dir.Path() / "Strings" / "Loc_English.STRINGS", {1, 0, 0, 0, 0, 0, 0, 0});
    sim::World world;
    EXPECT_THROW(LoadPlugins(world, {mod}), FileError);
}

TEST(GameDataText, Windows1252BecomesUtf8AndUtf8StaysAsItIs) {
    EXPECT_EQ(TextAsUtf8("Iron"), "Iron");
    EXPECT_EQ(TextAsUtf8("\x80\x83\x8A"), "\xE2\x82\xAC\xC6\x92\xC5\xA0");
    EXPECT_EQ(TextAsUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(TextAsUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

// --- The real files ------------------------------------------------------------------

TEST(RealGameData, MastersMapThroughEachFilesOwnList) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    sim::World world;
    auto data =
        LoadPlugins(world, {FixturesDir() / "Blank.esm", FixturesDir() / "Blank - Master Dependent.esm",
                            FixturesDir() / "Blank.esl", FixturesDir() / "Blank.esp",
                            FixturesDir() / "Blank - Plugin Dependent.esp"});
    EXPECT_THAT(data.diagnostics.warnings, testing::IsEmpty());
    auto* cell = world.Find(0x00000CF9);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->As<RE::TESObjectCELL>());
    EXPECT_TRUE(cell->As<RE::TESObjectCELL>()->IsInteriorCell());
    EXPECT_STREQ(data.Source(0x00000CF9)->editorID, "TestInteriorCell");
    EXPECT_EQ(data.files[1].prefix, 0x01000000u);
    EXPECT_EQ(data.files[2].prefix, 0xFE000000u);
    EXPECT_EQ(data.files[3].prefix, 0x02000000u);
    std::vector<std::size_t> records;
    for (auto& f : data.files)
        records.push_back(f.records);
    EXPECT_THAT(records, testing::ElementsAre(10u, 8u, 6u, 6u, 2u));
}

TEST(RealGameData, TheDependentFilesNeedTheirMasters) {
    SKIP_WITHOUT_PLUGIN_FIXTURES();
    sim::World world;
    EXPECT_THROW(LoadPlugins(world, {FixturesDir() / "Blank - Different Master Dependent.esp"}), FileError);
}

} // namespace

namespace {

TEST(WorldLoadIndices, LightFilesShareFEAndLeaveTheFullIndicesAlone) {
    sim::World world;
    world.AddFile("Skyrim.esm");
    auto* light = world.AddFile("Small.esl", true);
    auto* lighter = world.AddFile("Smaller.esp", true);
    auto* full = world.AddFile("Mod.esp");
    EXPECT_EQ(light->FullID(0x812), 0xFE000812u);
    EXPECT_EQ(lighter->FullID(0x01000812), 0xFE001812u);
    EXPECT_EQ(full->FullID(0x01000812), 0x01000812u);
    EXPECT_EQ(world.FullID("Smaller.esp", 0xABC), 0xFE001ABCu);
    auto* form = world.Create<RE::TESObjectMISC>("Smaller.esp", 0x801, "Coin");
    EXPECT_EQ(world.Data().LookupForm(0x801, "Smaller.esp"), form);
}

TEST(WorldLoadIndices, TwoHundredFiftyFiveFullFilesOrTwoHundredFiftyFourBesideLightOnes) {
    sim::World world;
    for (int i = 0; i < 0xFF; ++i)
        world.AddFile(fmt::format("F{}.esp", i));
    EXPECT_THROW(world.AddFile("Light.esl", true), std::invalid_argument);
    EXPECT_THROW(world.AddFile("More.esp"), std::invalid_argument);
}

} // namespace
