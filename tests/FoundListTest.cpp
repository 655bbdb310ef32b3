// Item movements of one artifact, reported by the game, and the lists they
// leave behind; and who counts as a follower.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Followers.h"
#include "Trovehold/StorageSync.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

enum Lists : unsigned { None = 0, New = 1, Found = 2, Stored = 4 };

std::string ListNames(unsigned lists) {
    std::string names;
    for (auto [bit, name] : {std::pair{New, "new"}, {Found, "found"}, {Stored, "stored"}})
        if (lists & bit)
            names += names.empty() ? name : std::string(" ") + name;
    return names.empty() ? "none" : names;
}

// A form ID that names nothing: its form is gone by the time the event comes.
constexpr RE::FormID kVanished = 0x7E000123;

// Outdoors: an ordinary chest, two registered storages, followers and a
// stranger. Two homes with their storages; the first has a chest of its own.
struct Scene {
    support::ModWorld w;
    RE::TESObjectMISC* artifact = w.Artifact("Amulet of Kings");
    RE::TESObjectMISC* other = w.Artifact("Gem of Ages");
    RE::TESObjectCELL* home = w.Home("Breezehome");
    RE::TESObjectREFR* cellStorage = w.world.PlaceReference(w.cellStorageBase, home);
    RE::TESObjectREFR* homeChest = w.Chest(home);
    RE::TESObjectCELL* otherHome = w.Home("Honeyside");
    RE::TESObjectREFR* otherStorage = w.world.PlaceReference(w.cellStorageBase, otherHome);
    RE::TESObjectREFR* vault = w.Chest(w.outdoors);
    RE::TESObjectREFR* vault2 = w.Chest(w.outdoors);
    // Listed as a storage, but no reference: its entry has none.
    RE::TESForm* formerStorage = w.world.Create<RE::TESObjectCONT>("Items.esp", w.NextLocalID(), "Gone");
    RE::TESObjectREFR* chest = w.Chest(w.outdoors);
    RE::Actor* follower = w.Follower(w.outdoors);
    RE::Actor* follower2 = w.Follower(w.outdoors);
    RE::Actor* stranger = w.Person(w.outdoors, false);
    RE::PlayerCharacter* player = w.player;
    RE::TESObjectREFR* loose = nullptr;
    RE::Actor* intruder = nullptr;

    Scene() {
        // Storages, a merchant's chest and a named stranger stay in memory
        // while the player is at home, as the game's persistent ones do.
        for (RE::TESObjectREFR* ref : std::initializer_list<RE::TESObjectREFR*>{
                 cellStorage, otherStorage, vault, vault2, chest, stranger})
            ref->persistent = true;
        for (RE::TESForm* storage :
             std::initializer_list<RE::TESForm*>{formerStorage, cellStorage, otherStorage, vault, vault2})
            w.listPersistentStorage->AddForm(storage);
        w.StartPlugin();
        w.StartGame();
    }

    void Give(RE::TESObjectREFR* ref, std::int32_t count) { w.world.SetupItem(ref, artifact, count); }
    void Move(RE::TESObjectREFR* from, RE::TESObjectREFR* to) { w.world.MoveItem(from, to, artifact); }
    void Drop(RE::TESObjectREFR* from) { w.world.DropItem(from, artifact); }
    void Consume(RE::TESObjectREFR* from) { w.world.Consume(from, artifact); }
    // An event as the game sends it when the container's form cannot be read.
    void Send(RE::FormID oldContainer, RE::FormID newContainer, RE::FormID reference = 0) {
        RE::TESContainerChangedEvent event{
            oldContainer, newContainer, artifact->GetFormID(), 1, RE::ObjectRefHandle(reference), 0};
        w.world.EventHolder().containerChanged.SendEvent(&event);
    }
    void SetLists(unsigned lists) {
        for (auto [bit, list] : {std::pair{New, w.listNew}, {Found, w.listFound}, {Stored, w.listStored}})
            if (lists & bit)
                list->AddForm(artifact);
    }
    unsigned ListsNow() const {
        unsigned lists = None;
        for (auto [bit, list] : {std::pair{New, w.listNew}, {Found, w.listFound}, {Stored, w.listStored}})
            if (list->HasForm(artifact))
                lists |= bit;
        return lists;
    }
};

enum Where { Outdoors, AtHome };

struct Row {
    const char* name;
    Where where;
    std::function<void(Scene&)> arrange; // inventories before the move, without events
    std::function<void(Scene&)> act;     // the movement the game reports
    unsigned before;
    unsigned after;
    int storageCopies = -1; // copies in the first home's storage afterwards; -1 when not looked at
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

auto nothing = [](Scene&) {};

const Row kRows[] = {
    // Arriving in the player's inventory.
    {"ToPlayerFromAStorage_StorageEntryWithoutReference", Outdoors, nothing,
     [](Scene& s) { s.Send(s.formerStorage->GetFormID(), sim::kPlayerFormID); }, Stored, Stored},
    {"ToPlayerFromAStorage_StorageStillHoldsACopy", Outdoors, [](Scene& s) { s.Give(s.vault, 2); },
     [](Scene& s) { s.Move(s.vault, s.player); }, Stored, Stored},
    {"ToPlayerFromAStorage_AnotherStorageStillHoldsACopy", Outdoors,
     [](Scene& s) {
         s.Give(s.vault, 1);
         s.Give(s.otherStorage, 1);
     },
     [](Scene& s) { s.Move(s.vault, s.player); }, Stored, Stored},
    {"ToPlayerFromAStorage_LastStoredCopyIsFound", Outdoors, [](Scene& s) { s.Give(s.vault, 1); },
     [](Scene& s) { s.Move(s.vault, s.player); }, Stored, Found},
    {"ToPlayerFromAStorage_LastStoredCopyLeavesListNewAlone", Outdoors, [](Scene& s) { s.Give(s.vault, 1); },
     [](Scene& s) { s.Move(s.vault, s.player); }, Stored | New, Found | New},
    {"ToPlayerInAHome_OpenMenuLeavesItToTheSyncAtClosing", AtHome,
     [](Scene& s) {
         s.Give(s.homeChest, 1);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) {
         s.w.world.OpenContainerMenu(s.homeChest);
         s.Move(s.homeChest, s.player);
     },
     Stored, Stored, 1},
    {"ToPlayerInAHome_VanishedContainer", AtHome, [](Scene& s) { s.Give(s.cellStorage, 1); },
     [](Scene& s) { s.Send(kVanished, sim::kPlayerFormID); }, Stored, Stored, 1},
    {"ToPlayerInAHome_ContainerIsNoReference", AtHome, nothing,
     [](Scene& s) { s.Send(s.w.chestBase->GetFormID(), sim::kPlayerFormID); }, New, Found, 0},
    // Bought while standing in a home: the goods come from a merchant's chest elsewhere.
    {"ToPlayerInAHome_FromAContainerOutsideTheHomeIsFound", AtHome, [](Scene& s) { s.Give(s.chest, 1); },
     [](Scene& s) { s.Move(s.chest, s.player); }, New, Found, 0},
    {"ToPlayerInAHome_LootedFromSomeoneInTheHomeIsFound", AtHome,
     [](Scene& s) {
         s.intruder = s.w.Person(s.home, false);
         s.Give(s.intruder, 1);
     },
     [](Scene& s) { s.Move(s.intruder, s.player); }, New, Found, 0},
    {"ToPlayerInAHome_ContainerStillHoldsACopy", AtHome,
     [](Scene& s) {
         s.Give(s.homeChest, 2);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Move(s.homeChest, s.player); }, Stored, Stored, 1},
    {"ToPlayerInAHome_LastCopyInTheHomeSyncsTheStorage", AtHome,
     [](Scene& s) {
         s.Give(s.homeChest, 1);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Move(s.homeChest, s.player); }, Stored, Found, 0},
    {"ToPlayerElsewhere_PickedUpFromTheWorld", Outdoors,
     [](Scene& s) { s.loose = s.w.world.PlaceReference(s.artifact, s.w.outdoors); },
     [](Scene& s) { s.w.world.PickUp(s.loose, s.player); }, New, Found},
    {"ToPlayerElsewhere_PickedUpWhileStored", Outdoors,
     [](Scene& s) { s.loose = s.w.world.PlaceReference(s.artifact, s.w.outdoors); },
     [](Scene& s) { s.w.world.PickUp(s.loose, s.player); }, Stored, Stored},
    {"ToPlayerElsewhere_PickedUpWhileFound", Outdoors,
     [](Scene& s) { s.loose = s.w.world.PlaceReference(s.artifact, s.w.outdoors); },
     [](Scene& s) { s.w.world.PickUp(s.loose, s.player); }, Found | New, Found | New},
    {"ToPlayerElsewhere_TakenFromAChestWithoutACellStorage", Outdoors, [](Scene& s) { s.Give(s.chest, 1); },
     [](Scene& s) { s.Move(s.chest, s.player); }, New, Found},

    // Into another container or actor.
    {"IntoTheHomesStorage_IntoTheCellStorageItself", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.cellStorage); }, Found, Found, 1},
    {"IntoARegisteredStorage", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.vault); }, Found, Stored},
    {"IntoARegisteredStorageWhileStored", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.vault); }, Stored | Found, Stored | Found},
    {"IntoARegisteredStorageLeavesListNewAlone", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.vault); }, New, New | Stored},
    {"IntoAVanishedContainer_VanishedContainer", Outdoors, nothing,
     [](Scene& s) { s.Send(sim::kPlayerFormID, kVanished); }, Found, Found},
    {"ToAnActor_GivenToAFollower", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.follower); }, New, Found},
    {"ToAnActor_GivenToAFollowerWhileStored", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.follower); }, Stored, Stored},
    {"ToAnActor_GivenToAStranger", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.stranger); }, Found, Found},
    {"IntoAFormThatIsNoReference_ContainerIsNoReference", Outdoors, nothing,
     [](Scene& s) { s.Send(sim::kPlayerFormID, s.w.chestBase->GetFormID()); }, Found, Found},
    {"IntoAHomeContainer", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.homeChest); }, Found | New, Stored},
    {"IntoAHomeContainer_OpenMenuLeavesItToTheSyncAtClosing", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) {
         s.w.world.OpenContainerMenu(s.homeChest);
         s.Move(s.player, s.homeChest);
     },
     Found, Found},
    {"IntoAHomeContainerWhileStored", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.homeChest); }, Stored | Found, Stored | Found},
    {"IntoAHomeContainer_ContainerOutsideThePlayersCell", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.chest); }, Found, New},
    {"IntoAChestElsewhere_OnlyCopyIntoAChest", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.chest); }, Found, New},
    {"IntoAChestElsewhere_FollowerPutsItIntoAChest", Outdoors, [](Scene& s) { s.Give(s.follower, 1); },
     [](Scene& s) { s.Move(s.follower, s.chest); }, Found, Found},
    {"IntoAChestElsewhere_IntoAChestWhileStored", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Move(s.player, s.chest); }, Stored, Stored},
    {"IntoAChestElsewhere_FollowerStillCarriesOne", Outdoors,
     [](Scene& s) {
         s.Give(s.player, 1);
         s.Give(s.follower, 1);
     },
     [](Scene& s) { s.Move(s.player, s.chest); }, Found, Found},
    {"IntoAChestElsewhere_PlayerStillCarriesOne", Outdoors, [](Scene& s) { s.Give(s.player, 2); },
     [](Scene& s) { s.Move(s.player, s.chest); }, Found, Found},

    // Out of a container into no other.
    {"FromNowhere_NoContainerAtAll", Outdoors, nothing, [](Scene& s) { s.Send(0, 0); }, Found, Found},
    {"DroppedInAHome_DroppedOnTheHomeFloor", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Drop(s.player); }, Found, Stored, 1},
    {"DroppedInAHome_SecondDropAddsNoSecondCopy", AtHome, [](Scene& s) { s.Give(s.player, 2); },
     [](Scene& s) {
         s.Drop(s.player);
         s.Drop(s.player);
     },
     Found, Stored, 1},
    {"DroppedInAHome_DroppedWhileTheStorageHasACopy", AtHome,
     [](Scene& s) {
         s.Give(s.player, 1);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Drop(s.player); }, Stored, Stored, 1},
    {"DroppedInAHome_DroppedOutOfAHomeContainer", AtHome, [](Scene& s) { s.Give(s.homeChest, 1); },
     [](Scene& s) { s.Drop(s.homeChest); }, New, Stored, 1},
    {"DroppedInAHome_DroppedByAFollowerInAnotherCell", AtHome, [](Scene& s) { s.Give(s.follower, 1); },
     [](Scene& s) { s.Drop(s.follower); }, Found, Found, 0},
    {"DroppedInAHome_VanishedContainer", AtHome, nothing,
     [](Scene& s) { s.Send(kVanished, 0, kVanished + 1); }, Found, Found, 0},
    {"OutOfThePlayer_DroppedOutsideAnyHome", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Drop(s.player); }, Found, New},
    {"OutOfThePlayer_ConsumedInAHome", AtHome, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Consume(s.player); }, Found, New, 0},
    {"OutOfThePlayer_DroppedWhileStored", Outdoors, [](Scene& s) { s.Give(s.player, 1); },
     [](Scene& s) { s.Drop(s.player); }, Stored, Stored},
    {"OutOfThePlayer_PlayerStillCarriesOne", Outdoors, [](Scene& s) { s.Give(s.player, 2); },
     [](Scene& s) { s.Drop(s.player); }, Found, Found},
    {"OutOfThePlayer_FollowerCarriesOneSoItIsFound", Outdoors,
     [](Scene& s) {
         s.Give(s.player, 1);
         s.Give(s.follower, 1);
     },
     [](Scene& s) { s.Drop(s.player); }, New, Found},
    {"OutOfTheHomesStorage_TakenOutOfTheCellStorage", AtHome, [](Scene& s) { s.Give(s.cellStorage, 1); },
     [](Scene& s) { s.Consume(s.cellStorage); }, Stored, Stored, 0},
    {"OutOfARegisteredStorage_LastStoredCopyUsedUp", Outdoors, [](Scene& s) { s.Give(s.vault, 1); },
     [](Scene& s) { s.Consume(s.vault); }, Stored, New},
    {"OutOfARegisteredStorage_LastStoredCopyWhileThePlayerCarriesOne", Outdoors,
     [](Scene& s) {
         s.Give(s.vault, 1);
         s.Give(s.player, 1);
     },
     [](Scene& s) { s.Consume(s.vault); }, Stored, Found},
    {"OutOfARegisteredStorage_LastStoredCopyWhileAFollowerCarriesOne", Outdoors,
     [](Scene& s) {
         s.Give(s.vault, 1);
         s.Give(s.follower, 1);
     },
     [](Scene& s) { s.Consume(s.vault); }, Stored, Found},
    {"OutOfARegisteredStorage_LastStoredCopyWhileCarriedLeavesListNewAlone", Outdoors,
     [](Scene& s) {
         s.Give(s.vault, 1);
         s.Give(s.player, 1);
     },
     [](Scene& s) { s.Consume(s.vault); }, Stored | New, Found | New},
    {"OutOfARegisteredStorage_StorageStillHoldsACopy", Outdoors, [](Scene& s) { s.Give(s.vault, 2); },
     [](Scene& s) { s.Consume(s.vault); }, Stored, Stored},
    {"OutOfARegisteredStorage_AnotherStorageStillHoldsACopy", Outdoors,
     [](Scene& s) {
         s.Give(s.vault, 1);
         s.Give(s.vault2, 1);
     },
     [](Scene& s) { s.Consume(s.vault); }, Stored, Stored},
    {"OutOfARegisteredStorage_StorageEntryWithoutReference", Outdoors, nothing,
     [](Scene& s) { s.Send(s.formerStorage->GetFormID(), 0); }, Stored, Stored},
    {"OutOfAVanishedContainer_VanishedContainer", Outdoors, nothing, [](Scene& s) { s.Send(kVanished, 0); },
     Found, Found},
    {"OutOfAnActor_FollowerUsesUpTheLastCopy", Outdoors, [](Scene& s) { s.Give(s.follower, 1); },
     [](Scene& s) { s.Consume(s.follower); }, Found, New},
    {"OutOfAnActor_StrangerUsesUpACopy", Outdoors, [](Scene& s) { s.Give(s.stranger, 1); },
     [](Scene& s) { s.Consume(s.stranger); }, Found, Found},
    {"OutOfAnActor_FollowerStillHoldsOne", Outdoors, [](Scene& s) { s.Give(s.follower, 2); },
     [](Scene& s) { s.Consume(s.follower); }, Found, Found},
    {"OutOfAnActor_NotInTheFoundList", Outdoors, [](Scene& s) { s.Give(s.follower, 1); },
     [](Scene& s) { s.Consume(s.follower); }, Stored, Stored},
    {"OutOfAnActor_ThePlayerHoldsOne", Outdoors,
     [](Scene& s) {
         s.Give(s.follower, 1);
         s.Give(s.player, 1);
     },
     [](Scene& s) { s.Consume(s.follower); }, Found, Found},
    {"OutOfAnActor_AnotherFollowerHoldsOne", Outdoors,
     [](Scene& s) {
         s.Give(s.follower, 1);
         s.Give(s.follower2, 1);
     },
     [](Scene& s) { s.Consume(s.follower); }, Found, Found},
    {"OutOfAFormThatIsNoReference_ContainerIsNoReference", Outdoors, nothing,
     [](Scene& s) { s.Send(s.w.chestBase->GetFormID(), 0); }, Found, Found},
    {"OutOfAHomeContainer_LastCopyInTheHomeSyncsTheStorage", AtHome,
     [](Scene& s) {
         s.Give(s.homeChest, 1);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Consume(s.homeChest); }, Stored, New, 0},
    {"OutOfAHomeContainer_NoCellStorage", Outdoors, [](Scene& s) { s.Give(s.chest, 1); },
     [](Scene& s) { s.Consume(s.chest); }, Found, Found},
    {"OutOfAHomeContainer_ContainerOutsideThePlayersCell", AtHome,
     [](Scene& s) {
         s.Give(s.chest, 1);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Consume(s.chest); }, Stored, Stored, 1},
    {"OutOfAHomeContainer_ContainerStillHoldsOne", AtHome,
     [](Scene& s) {
         s.Give(s.homeChest, 2);
         s.Give(s.cellStorage, 1);
     },
     [](Scene& s) { s.Consume(s.homeChest); }, Stored, Stored, 1},
};

class ContainerChange : public ::testing::TestWithParam<Row> {};

TEST_P(ContainerChange, MovesTheArtifactBetweenLists) {
    const Row& row = GetParam();
    Scene s;
    s.SetLists(row.before);
    row.arrange(s);
    if (row.where == AtHome) {
        s.w.world.EnterCell(s.home);
        ASSERT_EQ(Trovehold::currentCellStorage, s.cellStorage) << "the home's storage is current";
    }
    row.act(s);
    EXPECT_EQ(ListNames(s.ListsNow()), ListNames(row.after));
    if (row.storageCopies >= 0) {
        EXPECT_EQ(s.w.world.CountOf(s.cellStorage, s.artifact), row.storageCopies);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ContainerChange, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// A script takes one artifact out of a home chest, with no menu open: what
// else lies in that chest is still in the home, and still stored.
TEST(ContainerChangeInAHome, TakingOneArtifactLeavesTheRestOfTheChestStored) {
    Scene s;
    auto* gem = s.other;
    s.Give(s.homeChest, 1);
    s.w.world.SetupItem(s.homeChest, gem, 1);
    s.w.world.EnterCell(s.home);
    ASSERT_EQ(Trovehold::currentCellStorage, s.cellStorage);
    Trovehold::SyncCellStorage(nullptr);
    ASSERT_TRUE(s.w.listStored->HasForm(gem));
    ASSERT_TRUE(s.w.listStored->HasForm(s.artifact));

    s.Move(s.homeChest, s.player);
    EXPECT_TRUE(s.w.listFound->HasForm(s.artifact));
    EXPECT_FALSE(s.w.listStored->HasForm(s.artifact));
    EXPECT_EQ(s.w.world.CountOf(s.cellStorage, s.artifact), 0);
    EXPECT_TRUE(s.w.listStored->HasForm(gem)) << "the gem never left the home";
    EXPECT_FALSE(s.w.listNew->HasForm(gem));
    EXPECT_FALSE(s.w.listFound->HasForm(gem));
    EXPECT_EQ(s.w.world.CountOf(s.cellStorage, gem), 1);
}

TEST(ContainerChangeCost, AnEventWalksTheFollowersAtMostOnce) {
    Scene s;
    s.w.Follower(s.w.outdoors);
    s.SetLists(Found);
    s.Give(s.follower, 1);
    auto highActors = s.w.world.GetProcessLists()->highActorHandles.size();
    s.w.world.Counts().Reset();
    s.Consume(s.follower); // rule 3.7 asks every other follower
    EXPECT_LE(s.w.world.Counts().handleLookup.load(), highActors);

    s.SetLists(Stored);
    s.Give(s.vault, 1);
    s.w.world.Counts().Reset();
    s.Consume(s.vault); // rule 3.5 asks whether anyone carries it
    EXPECT_LE(s.w.world.Counts().handleLookup.load(), highActors);
    EXPECT_EQ(ListNames(s.ListsNow()), ListNames(New));
}

// --- Followers and the team signature -----------------------------------------

TEST(Followers, AreTheTeammatesAmongTheHighProcessActorsInTheirOrder) {
    support::ModWorld w;
    auto* first = w.Follower(w.outdoors);
    w.Person(w.outdoors, false);
    w.Person(w.outdoors, true, false); // a teammate far away, out of the high process
    auto* second = w.Follower(w.outdoors);
    EXPECT_EQ(Trovehold::GetPlayerFollowers(), (std::vector<RE::Actor*>{first, second}));
}

TEST(Followers, NoneWithoutProcessLists) {
    support::ModWorld w;
    w.Follower(w.outdoors);
    w.world.SetProcessListsAvailable(false);
    EXPECT_TRUE(Trovehold::GetPlayerFollowers().empty());
    EXPECT_EQ(Trovehold::GetTeamSignature(), 0u);
}

TEST(TeamSignature, IsZeroForAnEmptyTeam) {
    support::ModWorld w;
    w.Person(w.outdoors, false);
    EXPECT_EQ(Trovehold::GetTeamSignature(), 0u);
    EXPECT_EQ(Trovehold::teamSignature, 0u) << "nothing has been seen at load";
}

TEST(TeamSignature, SumsTheFollowersFormIDsWrappingAt32Bits) {
    support::ModWorld w;
    auto hire = [&](RE::FormID formID) { return w.Person(w.outdoors, true, true, formID); };
    auto* a = hire(0xFFFFFFF0);
    auto* b = hire(0x00000030);
    EXPECT_EQ(Trovehold::GetTeamSignature(), 0x20u);

    // Another team with the same sum cannot be told apart.
    w.world.SetTeammate(a, false);
    w.world.SetTeammate(b, false);
    hire(0xFFFFFF00);
    hire(0x00000120);
    EXPECT_EQ(Trovehold::GetTeamSignature(), 0x20u);
}

} // namespace
