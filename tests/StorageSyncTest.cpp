// The home's storage mirrors the artifacts its holders keep, and the lists
// follow what comes into and goes out of it.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace {

// Puts amulets into chests, actors and the hidden storage of a simulated home, runs
// SyncCellStorage and checks two results: how many copies the storage then holds, and which one of
// three lists the amulet is in. The fixture starts the plug-in and the game and enters a home,
// since the sync works on the current storage that entering sets. A table covers single runs, each
// row arranging the home and naming both results. The tests after it cover what one row cannot
// show, such as counters, the log and repeated moves.
enum class List { New, Found, Stored };

const char* Name(List list) {
    switch (list) {
    case List::New:
        return "listNew";
    case List::Found:
        return "listFound";
    case List::Stored:
        return "listStored";
    }
    return "?";
}

// A started game with the player in a home whose storage has just been made.
class StorageSync : public ::testing::Test {
public:
    // Forms and cells are made before the plug-in and the game start, because the artifact checks
    // right after the start expect them to be known. A failed ASSERT here ends SetUp, and
    // GoogleTest then skips the test body, so no test runs with a null storage.
    void SetUp() override {
        amulet = w.Artifact("Amulet");
        gold = w.Junk("Gold");
        home = w.Home("Breezehome");
        otherHome = w.Home("Honeyside");
        w.StartPlugin();
        w.StartGame();
        ASSERT_TRUE(Trovehold::IsArtifact(amulet));
        ASSERT_FALSE(Trovehold::IsArtifact(gold));
        w.world.EnterCell(home);
        storage = Trovehold::currentCellStorage;
        ASSERT_NE(storage, nullptr);
        ASSERT_EQ(storage->GetParentCell(), home);
        // Gives each test the same starting list, so a case that expects listNew shows that the
        // sync left the amulet there or brought it back.
        Move(List::New);
    }

    // Puts the amulet into one list and out of the other two.
    void Move(List list) {
        // Clears the target list as well, so the amulet ends in exactly one list wherever it was
        // before.
        for (auto* l : {w.listNew, w.listFound, w.listStored})
            Trovehold::RemoveAddedForm(l, amulet);
        ListOf(list)->AddForm(amulet);
    }
    RE::BGSListForm* ListOf(List list) const {
        return list == List::New ? w.listNew : list == List::Found ? w.listFound : w.listStored;
    }
    void ExpectOnlyIn(List list) {
        // Comparing membership with l == list checks both sides in one loop: present in the
        // expected list, absent from the other two.
        for (auto l : {List::New, List::Found, List::Stored})
            EXPECT_EQ(ListOf(l)->HasForm(amulet), l == list) << Name(l);
    }
    // Returns the holder so that calls can be chained, as in Holding(Mannequin())->Disable().
    RE::TESObjectREFR* Holding(RE::TESObjectREFR* ref, std::int32_t count = 1) {
        w.world.SetupItem(ref, amulet, count);
        return ref;
    }
    RE::TESObjectREFR* ChestWithAmulet(std::int32_t count = 1) { return Holding(w.Chest(home), count); }
    RE::TESObjectREFR* Loose(std::uint32_t flags = 0) {
        auto* ref = w.world.PlaceReference(amulet, home);
        ref->formFlags |= flags;
        return ref;
    }
    RE::Actor* Mannequin() { return w.world.PlaceActor(w.holderBase, home); }
    // A copy left in the storage by an earlier run.
    void Copied(std::int32_t count = 1) {
        // Sets the count and the list together, because an earlier sync would have left both; a
        // case without a holder then has to undo both.
        w.world.SetupItem(storage, amulet, count);
        Move(List::Stored);
    }
    std::int32_t Copies() { return w.world.CountOf(storage, amulet); }

    support::ModWorld w;
    RE::TESObjectMISC* amulet = nullptr;
    RE::TESObjectMISC* gold = nullptr;
    RE::TESObjectCELL* home = nullptr;
    RE::TESObjectCELL* otherHome = nullptr;
    // Taken once in SetUp. It keeps pointing at this home's storage after the player leaves, so
    // Copies() still works when currentCellStorage is null.
    RE::TESObjectREFR* storage = nullptr;
};

// --- One run, case by case -----------------------------------------------------

struct SyncCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Arranges the home; returns the reference to leave out, if any.
    std::function<const RE::TESObjectREFR*(StorageSync&)> arrange;
    std::int32_t copies;
    List list;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

const RE::TESObjectREFR* Nothing = nullptr;

const SyncCase kCases[] = {
    // What counts as the home holding an artifact.
    {"TwoChestsGiveOneCopy",
     [](StorageSync& s) {
         // Three amulets in two chests, 1 + 2, still give one copy: the storage mirrors presence,
         // not quantity.
         s.ChestWithAmulet();
         s.ChestWithAmulet(2);
         return Nothing;
     },
     1, List::Stored},
    {"ADisabledChestStillHolds",
     [](StorageSync& s) {
         // Disabling does not stop a container from holding, unlike the loose items and the
         // mannequin below.
         s.ChestWithAmulet()->Disable();
         return Nothing;
     },
     1, List::Stored},
    {"AFoundArtifactInAChestIsStored",
     [](StorageSync& s) {
         s.Move(List::Found);
         s.ChestWithAmulet();
         return Nothing;
     },
     1, List::Stored},
    {"ALooseArtifactCounts",
     [](StorageSync& s) {
         s.Loose();
         return Nothing;
     },
     1, List::Stored},
    {"ADisabledLooseArtifactDoesNot",
     [](StorageSync& s) {
         s.Loose(RE::TESForm::kDisabled);
         return Nothing;
     },
     0, List::New},
    {"ADeletedLooseArtifactDoesNot",
     [](StorageSync& s) {
         s.Loose(RE::TESForm::kDeleted);
         return Nothing;
     },
     0, List::New},
    {"AMannequinHolds",
     [](StorageSync& s) {
         s.Holding(s.Mannequin());
         return Nothing;
     },
     1, List::Stored},
    {"ADisabledMannequinDoesNot",
     [](StorageSync& s) {
         s.Holding(s.Mannequin())->Disable();
         return Nothing;
     },
     0, List::New},
    {"AnotherActorDoesNot",
     [](StorageSync& s) {
         s.Holding(s.w.Person(s.home, false));
         return Nothing;
     },
     0, List::New},
    {"AZeroCountInAChestDoesNot",
     [](StorageSync& s) {
         s.ChestWithAmulet(0);
         return Nothing;
     },
     0, List::New},
    // Holders that are never read.
    {"TheStorageItself",
     [](StorageSync& s) {
         // If the storage counted as a holder, its own copy would justify itself for good. With no
         // other holder the copy goes and the amulet returns to listNew.
         s.Copied();
         return Nothing;
     },
     0, List::New},
    {"AnotherReferenceOfTheStorageBase",
     [](StorageSync& s) {
         // This is not the current storage, so comparing against that one reference would not be
         // enough to leave it out.
         s.Holding(s.w.world.PlaceReference(s.w.cellStorageBase, s.home));
         return Nothing;
     },
     0, List::New},
    {"ARegisteredStorage",
     [](StorageSync& s) {
         Trovehold::RegisterPersistentStorage(s.ChestWithAmulet());
         return Nothing;
     },
     0, List::New},
    {"ADisplayCase",
     [](StorageSync& s) {
         s.Holding(s.w.world.PlaceReference(s.w.deferringBase, s.home));
         return Nothing;
     },
     0, List::New},
    {"TheReferenceLeftOut",
     [](StorageSync& s) { return static_cast<const RE::TESObjectREFR*>(s.ChestWithAmulet()); }, 0, List::New},
    // A storage entry that holds no copy is no copy.
    {"AnEntryAtZeroGetsACopy",
     [](StorageSync& s) {
         s.w.world.SetupItem(s.storage, s.amulet, 0);
         s.ChestWithAmulet();
         return Nothing;
     },
     1, List::Stored},
    {"AnEntryBelowZeroGetsACopy",
     [](StorageSync& s) {
         // The count has to end at exactly 1; adding a single copy to -2 would leave -1.
         s.w.world.SetupItem(s.storage, s.amulet, -2);
         s.ChestWithAmulet();
         return Nothing;
     },
     1, List::Stored},
    // Copies of what left the home.
    {"GoneAndCarriedByThePlayer",
     [](StorageSync& s) {
         // All 3 copies must go, not just one. The player carries the amulet, so it moves to
         // listFound rather than listNew.
         s.Copied(3);
         s.Holding(s.w.player);
         return Nothing;
     },
     0, List::Found},
    {"GoneAndCarriedByAFollower",
     [](StorageSync& s) {
         s.Copied();
         // The follower stands outdoors, so the search for a carrier reaches beyond the home's own
         // cell.
         s.Holding(s.w.Follower(s.w.outdoors));
         return Nothing;
     },
     0, List::Found},
    {"GoneAndCarriedByNobody",
     [](StorageSync& s) {
         s.Copied(2);
         return Nothing;
     },
     0, List::New},
    {"GoneButStillInAnotherHomesStorage",
     [](StorageSync& s) {
         s.Copied();
         auto* theirs = s.w.world.PlaceReference(s.w.cellStorageBase, s.otherHome);
         // The copy here goes, but a registered storage elsewhere still has the amulet, so it
         // stays in listStored.
         Trovehold::RegisterPersistentStorage(s.Holding(theirs));
         return Nothing;
     },
     0, List::Stored},
    {"GoneButHeldByTheChestLeftOut",
     [](StorageSync& s) {
         // The chest left out counts neither as a holder nor when the list is chosen, so the
         // amulet falls back to listNew.
         s.Copied();
         return static_cast<const RE::TESObjectREFR*>(s.ChestWithAmulet());
     },
     0, List::New},
};

class StorageSyncCase : public StorageSync, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(StorageSyncCase, KeepsOneCopyOfWhatTheHomeHoldsAndMovesTheLists) {
    const auto& c = GetParam();
    // Arranging must come before the sync. The row changes the fixture's world and hands back the
    // reference to exclude, or null.
    auto* excluded = c.arrange(*this);
    Trovehold::SyncCellStorage(excluded);
    EXPECT_EQ(Copies(), c.copies);
    ExpectOnlyIn(c.list);
}

INSTANTIATE_TEST_SUITE_P(Table, StorageSyncCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Whole runs --------------------------------------------------------------------

TEST_F(StorageSync, ARunWithEverythingInStepChangesNothing) {
    ChestWithAmulet();
    Copied();
    // Reset after the arranging, whose own list and inventory changes would otherwise be counted.
    // Zero counters also rule out a copy removed and added again, which the final count alone
    // would not show.
    w.world.Counts().Reset();
    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(w.world.Counts().containerAdd.load(), 0u);
    EXPECT_EQ(w.world.Counts().containerRemove.load(), 0u);
    EXPECT_EQ(w.world.Counts().listAdd.load(), 0u);
    EXPECT_EQ(w.world.Counts().listRemove.load(), 0u);
    EXPECT_EQ(Copies(), 1);
}

// Gold a player puts into the hidden storage is no artifact: the sync neither
// takes it out nor lists it.
TEST_F(StorageSync, WhatIsNoArtifactInTheStorageIsLeftAlone) {
    w.world.SetupItem(storage, gold, 25);
    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(w.world.CountOf(storage, gold), 25);
    EXPECT_FALSE(w.listNew->HasForm(gold));
    EXPECT_FALSE(w.listFound->HasForm(gold));
    EXPECT_FALSE(w.listStored->HasForm(gold));
}

TEST_F(StorageSync, WithoutACurrentStorageNothingHappens) {
    ChestWithAmulet();
    w.world.EnterCell(w.outdoors);
    ASSERT_EQ(Trovehold::currentCellStorage, nullptr);
    w.world.Counts().Reset();
    Trovehold::SyncCellStorage(nullptr);
    // No inventory read at all means the sync stops before it looks at the chest, not that it
    // looked and found nothing to do.
    EXPECT_EQ(w.world.Counts().inventoryRead.load(), 0u);
    EXPECT_EQ(Copies(), 0);
    ExpectOnlyIn(List::New);
}

TEST_F(StorageSync, AStorageWithoutAHomeKeepsItsCopiesAndSaysSo) {
    Copied();
    // Cuts the link from both sides, the cell's reference list and the storage's parent. Treating
    // the missing home as an empty one would remove the copy and move the amulet to listNew.
    std::erase(home->references, storage);
    storage->parentCell = nullptr;
    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(Copies(), 1);
    ExpectOnlyIn(List::Stored);
    auto id = fmt::format("{:08X}", storage->GetFormID());
    EXPECT_EQ(w.sandbox.LogLines().back(),
              "[warning] Cell storage " + id + " has no parent cell, not synchronised");
}

// Taken out, put back, taken out again: the storage and the lists follow every
// step, also once the storage keeps an entry at 0 for the artifact.
TEST_F(StorageSync, AnArtifactTakenOutPutBackAndTakenOutAgain) {
    auto* chest = ChestWithAmulet();
    // Each menu closing synchronises; the run is repeated here so that the
    // steps hold whoever closes the menu.
    auto menu = [&](RE::TESObjectREFR* from, RE::TESObjectREFR* to) {
        w.world.OpenContainerMenu(chest);
        w.world.MoveItem(from, to, amulet);
        w.world.CloseContainerMenu();
        Trovehold::SyncCellStorage(nullptr);
    };

    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(Copies(), 1);
    ExpectOnlyIn(List::Stored);

    menu(chest, w.player);
    EXPECT_EQ(Copies(), 0);
    // The entry stays at 0 after the removal, so the next step tests putting a copy back where an
    // entry exists but holds nothing.
    ASSERT_NE(storage->inventoryChanges->Find(amulet), nullptr) << "the game keeps the emptied entry";
    ExpectOnlyIn(List::Found);

    menu(w.player, chest);
    EXPECT_EQ(Copies(), 1);
    ExpectOnlyIn(List::Stored);

    menu(chest, w.player);
    EXPECT_EQ(Copies(), 0);
    ExpectOnlyIn(List::Found);
}

// A chest the scripts registered as storage keeps what it holds; the home gets
// a hidden storage of its own.
TEST_F(StorageSync, ARegisteredChestInAHomeIsNeverEmptied) {
    auto* chest = w.Chest(otherHome);
    w.world.SetupItem(chest, gold, 100);
    w.world.SetupItem(chest, amulet, 1);
    Trovehold::RegisterPersistentStorage(chest);
    Move(List::Stored);

    w.world.EnterCell(otherHome);
    auto* hidden = Trovehold::currentCellStorage;
    ASSERT_NE(hidden, nullptr);
    EXPECT_NE(hidden, chest);
    EXPECT_EQ(hidden->GetBaseObject(), w.cellStorageBase);
    EXPECT_EQ(w.world.CountOf(hidden, amulet), 0) << "the chest is not read";
    Trovehold::SyncCellStorage(nullptr);

    auto chestID = chest->GetFormID();
    w.world.EnterCell(w.outdoors);
    w.world.EnterCell(otherHome);
    EXPECT_EQ(Trovehold::currentCellStorage, hidden);
    // The home unloaded meanwhile; the chest made again is still a storage by its form ID.
    chest = w.world.Find(chestID)->As<RE::TESObjectREFR>();
    // A copy the home no longer holds goes, but the chest still stores the artifact.
    w.world.SetupItem(hidden, amulet, 1);
    Trovehold::SyncCellStorage(nullptr);

    EXPECT_EQ(w.world.CountOf(chest, gold), 100);
    EXPECT_EQ(w.world.CountOf(chest, amulet), 1);
    EXPECT_EQ(w.world.CountOf(hidden, amulet), 0);
    ExpectOnlyIn(List::Stored);
    int hiddenStorages = 0;
    for (auto* ref : otherHome->references)
        hiddenStorages += ref->GetBaseObject() == w.cellStorageBase;
    EXPECT_EQ(hiddenStorages, 1);
}

} // namespace
