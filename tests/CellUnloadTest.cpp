// A cell the player leaves unloads: its temporary references are freed and
// made again, with what changed on them, when the player comes back. The
// plug-in must keep nothing of them but their form IDs.

#include "World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// --- The simulated game ---------------------------------------------------------

// An inn with a chest holding two gems, a second inn, and two exterior cells
// of one worldspace; the player starts in the inn.
class CellUnload : public ::testing::Test {
protected:
    CellUnload() {
        world.AddFile("Skyrim.esm");
        chestBase = world.Create<RE::TESObjectCONT>("Skyrim.esm", 0x100, "Chest");
        gem = world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x200, "Gem");
        npcBase = world.Create<RE::TESNPC>("Skyrim.esm", 0x201, "Lydia");
        list = world.Create<RE::BGSListForm>("Skyrim.esm", 0x202);
        inn = world.CreateCell("Skyrim.esm", 0x300, true, nullptr);
        otherInn = world.CreateCell("Skyrim.esm", 0x301, true, nullptr);
        plains = world.CreateCell("Skyrim.esm", 0x302, false, nullptr);
        road = world.CreateCell("Skyrim.esm", 0x303, false, nullptr);
        chest = world.PlaceReference(chestBase, inn);
        world.SetupItem(chest, gem, 2);
        chestID = chest->GetFormID();
        player = world.CreatePlayer(world.Create<RE::TESNPC>("Skyrim.esm", 0x400, "Prisoner"), inn);
    }

    RE::TESObjectREFR* Found(RE::FormID id) {
        auto* form = RE::TESForm::LookupByID(id);
        return form ? form->As<RE::TESObjectREFR>() : nullptr;
    }
    static bool InCell(const RE::TESObjectCELL* cell, RE::FormID id) {
        return std::any_of(cell->references.begin(), cell->references.end(),
                           [&](const RE::TESObjectREFR* ref) { return ref->GetFormID() == id; });
    }

    sim::World world;
    RE::TESObjectCONT* chestBase;
    RE::TESObjectMISC* gem;
    RE::TESNPC* npcBase;
    RE::BGSListForm* list;
    RE::TESObjectCELL *inn, *otherInn, *plains, *road;
    RE::TESObjectREFR* chest;
    RE::FormID chestID;
    RE::PlayerCharacter* player;
};

TEST_F(CellUnload, ATemporaryReferenceIsGoneWhileItsCellIsUnloadedAndComesBackWithItsChanges) {
    auto handle = chest->GetHandle().native_handle();
    world.MoveItem(chest, player, gem, 1);

    world.EnterCell(plains);
    EXPECT_EQ(Found(chestID), nullptr);
    EXPECT_FALSE(RE::TESObjectREFR::LookupByHandle(handle));
    EXPECT_FALSE(InCell(inn, chestID));
    EXPECT_FALSE(inn->IsAttached());

    world.EnterCell(inn);
    auto* again = Found(chestID);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(InCell(inn, chestID));
    EXPECT_EQ(again->GetParentCell(), inn);
    EXPECT_EQ(world.CountOf(again, gem), 1) << "the change made before leaving is kept";
}

// What a row places its reference with.
struct Parts {
    sim::World& world;
    RE::TESObjectCELL* cell;
    RE::TESObjectCONT* chestBase;
    RE::TESNPC* npcBase;
    RE::BGSListForm* list;
};

struct Keeper {
    const char* name;
    std::function<RE::TESObjectREFR*(const Parts&)> place;
    bool stays;
};

class WhoStays : public CellUnload, public ::testing::WithParamInterface<Keeper> {};

void PrintTo(const Keeper& k, std::ostream* os) {
    *os << k.name;
}

TEST_P(WhoStays, WhileTheCellIsUnloaded) {
    auto* ref = GetParam().place({world, inn, chestBase, npcBase, list});
    auto id = ref->GetFormID();
    world.EnterCell(plains);
    EXPECT_EQ(Found(id), GetParam().stays ? ref : nullptr);
    EXPECT_EQ(InCell(inn, id), GetParam().stays);
}

RE::TESObjectREFR* Temporary(const Parts& p) {
    return p.world.PlaceReference(p.chestBase, p.cell);
}

INSTANTIATE_TEST_SUITE_P(References, WhoStays,
                         ::testing::Values(Keeper{"Temporary", Temporary, false},
                                           Keeper{"Persistent",
                                                  [](const Parts& p) {
                                                      auto* ref = Temporary(p);
                                                      ref->persistent = true;
                                                      return ref;
                                                  },
                                                  true},
                                           Keeper{"AnActor",
                                                  [](const Parts& p) -> RE::TESObjectREFR* {
                                                      return p.world.PlaceActor(p.npcBase, p.cell);
                                                  },
                                                  false},
                                           Keeper{"AFollower",
                                                  [](const Parts& p) -> RE::TESObjectREFR* {
                                                      auto* actor = p.world.PlaceActor(p.npcBase, p.cell);
                                                      p.world.SetTeammate(actor, true);
                                                      return actor;
                                                  },
                                                  true},
                                           Keeper{"NamedByADataFilesList",
                                                  [](const Parts& p) {
                                                      auto* ref = Temporary(p);
                                                      p.list->forms.push_back(ref);
                                                      return ref;
                                                  },
                                                  true},
                                           Keeper{"AddedToAListAtRunTime",
                                                  [](const Parts& p) {
                                                      auto* ref = Temporary(p);
                                                      p.list->AddForm(ref);
                                                      return ref;
                                                  },
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CellUnload, ExteriorCellsOfOneWorldspaceStayLoadedTogetherUntilAnInteriorIsEntered) {
    auto* loose = world.PlaceReference(gem, plains);
    auto id = loose->GetFormID();
    world.EnterCell(plains);
    world.EnterCell(road);
    EXPECT_EQ(Found(id), loose) << "the grid around the player";
    world.EnterCell(otherInn);
    EXPECT_EQ(Found(id), nullptr);
    EXPECT_EQ(Found(chestID), nullptr) << "the inn went when the player first left it";
    world.EnterCell(plains);
    EXPECT_NE(Found(id), nullptr);
}

TEST_F(CellUnload, ASaveKeepsWhatAnUnloadedCellHoldsAndALoadMakesItAgain) {
    world.EnterCell(plains);
    auto save = world.Save();
    world.RestoreSave(save);
    auto* again = Found(chestID);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(world.CountOf(again, gem), 2);
    EXPECT_TRUE(world.UnloadedReferences().empty());
    world.EnterCell(inn);
    EXPECT_EQ(std::count_if(inn->references.begin(), inn->references.end(),
                            [&](const RE::TESObjectREFR* ref) { return ref->GetFormID() == chestID; }),
              1)
        << "made once, by the load";
}

TEST_F(CellUnload, WithUnloadingOffEveryReferenceLivesOn) {
    world.SetUnloadCells(false);
    world.EnterCell(plains);
    EXPECT_EQ(Found(chestID), chest);
    EXPECT_TRUE(InCell(inn, chestID));
}

} // namespace
