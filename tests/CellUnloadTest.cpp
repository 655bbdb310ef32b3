// A cell the player leaves unloads: its temporary references are freed and
// made again, with what changed on them, when the player comes back. The
// plug-in must keep nothing of them but their form IDs.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"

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

// --- The plug-in ------------------------------------------------------------------

// A chest a script registers as storage in an inn, which the game frees once
// the player walks out; a vault outdoors that stays.
class RegisteredChestLeftBehind : public ::testing::Test {
protected:
    void SetUp() override {
        ring = w.Artifact("Ring");
        crown = w.Artifact("Crown");
        inn = w.Interior("Bannered Mare");
        chest = w.Chest(inn);
        chestID = chest->GetFormID();
        vault = w.Chest(w.outdoors);
        vault->persistent = true;
        w.world.SetupItem(chest, ring, 1);
        w.world.SetupItem(vault, crown, 1);
        w.StartPlugin();
        vm = &w.skse.StartVirtualMachine();
        w.StartGame();
        w.world.EnterCell(inn);
        Register(chest);
        Register(vault);
        for (auto* item : {ring, crown})
            w.listStored->AddForm(item);
        w.world.EnterCell(w.outdoors);
        ASSERT_EQ(w.world.Find(chestID), nullptr) << "the inn's chest is freed";
    }
    void Register(RE::TESObjectREFR* ref) {
        RE::BSScript::Variable arg;
        arg.value = ref;
        vm->Call("TroveholdPlayer", "RegisterPersistentStorage", {arg});
    }
    bool Stored(RE::TESForm* item) const { return w.listStored->HasForm(item); }
    bool FoundNow(RE::TESForm* item) const { return w.listFound->HasForm(item); }

    support::ModWorld w;
    sim::VirtualMachine* vm = nullptr;
    RE::TESObjectMISC *ring, *crown;
    RE::TESObjectCELL* inn;
    RE::TESObjectREFR *chest, *vault;
    RE::FormID chestID;
};

TEST_F(RegisteredChestLeftBehind, TakingFromAnotherStorageSkipsTheChestThatIsNotThere) {
    // Whether another storage keeps a crown asks every storage; the inn's
    // chest is not in memory now.
    w.world.MoveItem(vault, w.player, crown);
    EXPECT_FALSE(Stored(crown));
    EXPECT_TRUE(FoundNow(crown));
    EXPECT_TRUE(Trovehold::persistentStorageMap.contains(chestID)) << "still a storage, by its form ID";
}

TEST_F(RegisteredChestLeftBehind, BackInTheInnTheChestMadeAgainIsTheStorage) {
    w.world.EnterCell(inn);
    auto* again = w.world.Find(chestID)->As<RE::TESObjectREFR>();
    ASSERT_EQ(w.world.CountOf(again, ring), 1);
    w.world.MoveItem(again, w.player, ring);
    EXPECT_FALSE(Stored(ring)) << "the last stored ring left a storage";
    EXPECT_TRUE(FoundNow(ring));
    w.world.MoveItem(w.player, again, ring);
    EXPECT_TRUE(Stored(ring));
}

} // namespace
