// The generated load order: repeatable from its seed, and a consistent game
// for the plug-in (the registry it builds is the generator's artifact set).

#include "generate/Generator.h"
#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/StorageSync.h"

#include "LoadedGame.h"
#include "ModWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// Everything the plug-in could read of the world, in order.
std::string Fingerprint(const sim::World& world, const sim::GeneratedWorld& g) {
    std::ostringstream out;
    auto& data = const_cast<sim::World&>(world).Data();
    for (auto& file : data.files)
        out << file->fileName << ';';
    for (std::size_t type = 0; type < data.formArrays.size(); ++type) {
        auto& forms = data.formArrays[type];
        if (forms.empty())
            continue;
        out << '\n' << type << ':';
        for (auto* f : forms) {
            out << std::hex << f->GetFormID() << ',' << f->GetFormFlags() << ',' << f->GetPlayable() << ','
                << f->GetName() << ',';
            if (auto* keywords = sim::KeywordsOf(f))
                for (auto* k : keywords->GetKeywords())
                    out << k->GetFormID() << '+';
            if (auto* w = f->As<RE::TESObjectWEAP>())
                out << int(w->weaponData.flags.underlying()) << '/' << w->weaponData.flags2.underlying();
            if (auto* a = f->As<RE::TESObjectARMO>())
                out << (a->race ? a->race->GetFormID() : 0);
            if (auto* b = f->As<RE::TESObjectBOOK>())
                out << int(b->data.flags) << (b->inventoryModel ? b->inventoryModel->model : "-")
                    << (b->pickupSound ? b->pickupSound->GetFormID() : 0);
            if (auto* l = f->As<RE::BGSListForm>())
                for (auto id : l->AddedIDs())
                    out << id << '.';
            out << ';';
        }
    }
    for (auto* ref : world.References()) {
        out << '\n'
            << ref->GetFormID() << ',' << ref->GetBaseObject()->GetFormID() << ','
            << (ref->GetParentCell() ? ref->GetParentCell()->GetFormID() : 0) << ',' << ref->GetFormFlags();
        if (ref->inventoryChanges)
            for (auto* e : *ref->inventoryChanges->entryList)
                out << ' ' << e->object->GetFormID() << 'x' << e->countDelta;
    }
    out << '\n' << g.home->GetFormID() << ',' << g.homeStorage->GetFormID();
    return out.str();
}

TEST(GeneratorTest, SameSeedGivesTheSameWorldAndAnotherSeedAnother) {
    auto build = [](std::uint32_t seed) {
        sim::World world;
        auto g = sim::Generate(world, sim::Scale::Small(), seed);
        return Fingerprint(world, g);
    };
    auto first = build(sim::kDefaultSeed);
    EXPECT_EQ(first, build(sim::kDefaultSeed));
    EXPECT_NE(first, build(sim::kDefaultSeed + 1));
}

TEST(GeneratorTest, NamedScalesAndArtifactCounts) {
    EXPECT_EQ(sim::Scale::Named("large")->itemForms, 250'000u);
    EXPECT_EQ(sim::Scale::Named("10000")->homeReferences, 400u);
    EXPECT_EQ(sim::Scale::Named("40000")->homeReferences, 1'600u);
    for (auto bad : {"", "huge", "12x", "5"})
        EXPECT_FALSE(sim::Scale::Named(bad)) << bad;
}

class GeneratedGameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GeneratedGameTest, HasTheShapeItsScaleAsksFor) {
    sim::World world;
    auto scale = *sim::Scale::Named(GetParam());
    auto g = sim::Generate(world, scale);

    std::size_t items = 0;
    for (auto type : {RE::FormType::Weapon, RE::FormType::Armor, RE::FormType::Book, RE::FormType::Misc,
                      RE::FormType::AlchemyItem, RE::FormType::Ingredient, RE::FormType::SoulGem})
        items += world.Data().GetFormArray(type).size();
    EXPECT_EQ(items, scale.itemForms);
    EXPECT_EQ(g.artifacts.size(), scale.artifacts);
    EXPECT_EQ(world.Data().files.size(), scale.files);
    EXPECT_EQ(g.home->references.size(), scale.homeReferences);
    EXPECT_EQ(g.homeContainers.size(), scale.homeContainers);
    EXPECT_EQ(g.followers.size(), scale.followers);
    EXPECT_EQ(g.listPersistentStorage->AddedIDs().size(), scale.storages);

    // Every artifact lies in exactly one list.
    std::multiset<RE::FormID> listed;
    for (auto* list : {g.listNew, g.listFound, g.listStored})
        for (auto id : list->AddedIDs())
            listed.insert(id);
    EXPECT_EQ(listed.size(), scale.artifacts);
    for (auto* a : g.artifacts)
        EXPECT_EQ(listed.count(a->GetFormID()), 1u) << std::hex << a->GetFormID();

    // The home's storage holds one of each artifact of the home; it and the
    // home's chest are both listed.
    for (auto* a : g.homeArtifactForms)
        EXPECT_EQ(world.CountOf(g.homeStorage, a), 1);
    const auto storages = g.listPersistentStorage->AddedIDs();
    EXPECT_THAT(storages, testing::Contains(g.homeStorage->GetFormID()));
    EXPECT_THAT(storages, testing::Contains(g.homeChest->GetFormID()));
    for (auto* f : g.followers)
        EXPECT_TRUE(f->IsPlayerTeammate());
}

using support::LoadedGame;

TEST_P(GeneratedGameTest, RegistryIsTheGeneratedArtifactSet) {
    LoadedGame game(*sim::Scale::Named(GetParam()));
    ASSERT_TRUE(Trovehold::registryBuilt);
    std::set<RE::FormID> expected, built;
    for (auto* a : game.g.artifacts)
        expected.insert(a->GetFormID());
    for (auto& [id, form] : Trovehold::artifactMap)
        built.insert(id);
    EXPECT_EQ(built, expected);
}

// The benchmarks time the plug-in on a game it has nothing to correct in.
TEST_P(GeneratedGameTest, IsInStepWithWhatThePluginWouldRecord) {
    LoadedGame game(*sim::Scale::Named(GetParam()));
    auto& g = game.g;
    ASSERT_EQ(Trovehold::currentCellStorage, g.homeStorage);
    auto lists = [&] {
        return std::vector{game.Listed(g.listNew), game.Listed(g.listFound), game.Listed(g.listStored)};
    };
    auto before = lists();
    auto& counts = game.world.Counts();
    counts.Reset();

    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(counts.containerAdd, 0u);
    EXPECT_EQ(counts.containerRemove, 0u);
    Trovehold::RescanNewArtifacts();
    Trovehold::RescanStoredArtifacts();
    Trovehold::RescanFoundArtifacts();
    EXPECT_EQ(lists(), before);
}

INSTANTIATE_TEST_SUITE_P(Scales, GeneratedGameTest, ::testing::Values("small", "medium"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
