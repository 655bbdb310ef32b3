// The game's events as the listener receives them: what each one starts, what
// it leaves alone, and when the delayed work runs.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Followers.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/StorageSync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTeamChanged = "Team changed, rescanning the found list";

template <class Event> bool Subscribed(RE::BSTEventSource<Event>& source) {
    return source.HasSink(static_cast<RE::BSTEventSink<Event>*>(Trovehold::EventListener::GetSingleton()));
}

class Listener : public ::testing::Test {
protected:
    Listener() : gem(w.Artifact("Gem")), junk(w.Junk("Rock")) {}
    void SetUp() override { w.StartPlugin(); }

    std::uint64_t InventoryReads() { return w.world.Counts().inventoryRead.load(); }

    support::ModWorld w;
    RE::TESObjectMISC* gem;
    RE::TESObjectMISC* junk;
};

// --- The keyword-distribution event -----------------------------------------

struct ModEventCase {
    const char* name;
    bool builds;
};
void PrintTo(const ModEventCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class ModEvent : public Listener, public ::testing::WithParamInterface<ModEventCase> {};

TEST_P(ModEvent, OnlyTheKeywordDistributionNameBuildsTheRegistry) {
    w.world.SendModEvent(GetParam().name);
    EXPECT_EQ(Trovehold::registryBuilt, GetParam().builds);
    EXPECT_EQ(Subscribed(w.world.ModCallbacks()), !GetParam().builds)
        << "a build attempt drops the mod events";
    if (GetParam().builds) {
        EXPECT_TRUE(Trovehold::IsArtifact(junk)) << "built as after keyword distribution";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ModEvent,
                         ::testing::Values(ModEventCase{"KID_KeywordDistributionDone", true},
                                           ModEventCase{"kid_keyworddistributiondone", true},
                                           ModEventCase{"KID_KEYWORDDISTRIBUTIONDONE", true},
                                           ModEventCase{"KID_KeywordDistributionDone ", false},
                                           ModEventCase{"KID_KeywordDistribution", false},
                                           ModEventCase{"", false},
                                           ModEventCase{"SKSE_SomeOtherEvent", false}));

// --- In a game ------------------------------------------------------------------

class InGame : public Listener {
protected:
    void SetUp() override {
        Listener::SetUp();
        w.StartGame();
        ASSERT_TRUE(Trovehold::registryBuilt);
    }
};

TEST_F(InGame, OnlyArtifactMovesReachTheLists) {
    w.listNew->AddForm(gem);
    w.listNew->AddForm(junk);

    RE::TESContainerChangedEvent noItem{0, sim::kPlayerFormID, 0, 1, {}, 0};
    w.world.EventHolder().containerChanged.SendEvent(&noItem);
    w.world.PickUp(w.world.PlaceReference(junk, w.outdoors), w.player);
    EXPECT_TRUE(w.listFound->AddedIDs().empty());
    EXPECT_TRUE(w.listNew->HasForm(junk));

    w.world.PickUp(w.world.PlaceReference(gem, w.outdoors), w.player);
    EXPECT_TRUE(w.listFound->HasForm(gem));
    EXPECT_FALSE(w.listNew->HasForm(gem));
}

TEST_F(InGame, AHomeGetsItsStorageOnceItHasLoaded) {
    auto* home = w.Home("Breezehome");
    w.world.EnterCell(home, /*fullyLoaded=*/false);
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_TRUE(Subscribed(w.world.EventHolder().cellFullyLoaded));

    w.world.FinishCellLoad(home);
    auto* storage = Trovehold::currentCellStorage;
    ASSERT_NE(storage, nullptr) << "the cell's own location makes it a home";
    EXPECT_EQ(storage->GetParentCell(), home);
    EXPECT_TRUE(w.listPersistentStorage->HasForm(storage));
}

// --- Container menus and activation in a home ------------------------------------

class InHome : public InGame {
protected:
    void SetUp() override {
        InGame::SetUp();
        home = w.Home("Breezehome");
        chest = w.Chest(home);
        displayCase = w.world.PlaceReference(w.deferringBase, home);
        registered = w.Chest(home);
        elsewhere = w.Chest(w.Interior("Bannered Mare"));
        w.world.EnterCell(home);
        storage = Trovehold::currentCellStorage;
        ASSERT_NE(storage, nullptr);
        Trovehold::RegisterPersistentStorage(registered);
        // Put there behind the game's back, so that only a sync finds it.
        w.world.SetupItem(chest, gem, 1);
    }

    bool Synced() { return w.world.CountOf(storage, gem) == 1 && w.listStored->HasForm(gem); }
    std::pair<bool, bool> Flags() {
        return {Trovehold::syncOnContainerClose, Trovehold::delaySyncOnContainerClose};
    }
    // What one run of the synchronisation reads, once the home is settled.
    std::uint64_t ReadsOfOneSync() {
        auto before = InventoryReads();
        Trovehold::SyncCellStorage(nullptr);
        return InventoryReads() - before;
    }
    void SendMenu(const char* name, bool opening) {
        RE::MenuOpenCloseEvent event{RE::BSFixedString(name), opening};
        w.world.Ui().menuOpenClose.SendEvent(&event);
    }

    RE::TESObjectCELL* home = nullptr;
    RE::TESObjectREFR* chest = nullptr;
    RE::TESObjectREFR* displayCase = nullptr;
    RE::TESObjectREFR* registered = nullptr;
    RE::TESObjectREFR* elsewhere = nullptr;
    RE::TESObjectREFR* storage = nullptr;
};

enum class Target { HomeChest, DisplayCase, CellStorage, RegisteredStorage, OtherCell, None };

struct MenuCase {
    const char* what;
    Target target;
    bool sync;
    bool delayed;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.what;
}

class ContainerMenu : public InHome, public ::testing::WithParamInterface<MenuCase> {
protected:
    RE::TESObjectREFR* TargetRef() {
        switch (GetParam().target) {
        case Target::HomeChest:
            return chest;
        case Target::DisplayCase:
            return displayCase;
        case Target::CellStorage:
            return storage;
        case Target::RegisteredStorage:
            return registered;
        case Target::OtherCell:
            return elsewhere;
        case Target::None:
            return nullptr;
        }
        return nullptr;
    }
};

TEST_P(ContainerMenu, OpeningSetsTheFlagsAndClosingSyncsAsTheySay) {
    const auto& c = GetParam();
    w.world.OpenContainerMenu(TargetRef());
    EXPECT_EQ(Flags(), std::make_pair(c.sync, c.delayed));
    EXPECT_FALSE(Synced()) << "nothing syncs while the menu is open";

    w.world.CloseContainerMenu();
    EXPECT_EQ(Flags(), std::make_pair(false, false)) << "a closing consumes both flags";
    EXPECT_EQ(Synced(), c.sync && !c.delayed) << "at closing";
    EXPECT_EQ(w.world.PendingTimers(), c.sync && c.delayed ? 1u : 0u);

    w.world.AdvanceTime(1200ms);
    EXPECT_EQ(Synced(), c.sync);
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, ContainerMenu,
                         ::testing::Values(MenuCase{"HomeChest", Target::HomeChest, true, false},
                                           MenuCase{"DisplayCase", Target::DisplayCase, true, true},
                                           MenuCase{"CellStorage", Target::CellStorage, false, false},
                                           MenuCase{"RegisteredStorage", Target::RegisteredStorage, false,
                                                    false},
                                           MenuCase{"OtherCell", Target::OtherCell, false, false},
                                           MenuCase{"NoTarget", Target::None, false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(InHome, ClosingAHomeChestRunsExactlyOneSync) {
    w.world.OpenContainerMenu(chest);
    auto before = InventoryReads();
    w.world.CloseContainerMenu();
    auto atClosing = InventoryReads() - before;
    ASSERT_TRUE(Synced());
    EXPECT_EQ(atClosing, ReadsOfOneSync());
    EXPECT_EQ(w.world.PeakPendingTimers(), 0u);
}

TEST_F(InHome, TheDisplayCaseSyncsOn1200msOfGameTimeNotBefore) {
    w.world.OpenContainerMenu(displayCase);
    w.world.CloseContainerMenu();
    w.world.AdvanceTime(1199ms);
    EXPECT_FALSE(Synced());
    w.world.AdvanceTime(1ms);
    EXPECT_TRUE(Synced());
    EXPECT_EQ(w.world.PendingTimers(), 0u);
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

TEST_F(InHome, EveryOpeningDecidesAfresh) {
    w.world.OpenContainerMenu(displayCase);
    EXPECT_EQ(Flags(), std::make_pair(true, true));
    w.world.OpenContainerMenu(chest);
    EXPECT_EQ(Flags(), std::make_pair(true, false));
    w.world.OpenContainerMenu(elsewhere);
    EXPECT_EQ(Flags(), std::make_pair(false, false));
    w.world.CloseContainerMenu();
    w.world.AdvanceTime(1200ms);
    EXPECT_FALSE(Synced());
}

TEST_F(InHome, AStorageChangeDropsAPendingSyncAndTheStaleDelayHasNoEffect) {
    auto chestID = chest->GetFormID();
    w.world.OpenContainerMenu(displayCase);
    w.world.EnterCell(w.outdoors);
    EXPECT_EQ(Flags(), std::make_pair(false, true)) << "only the first flag is cleared";
    w.world.EnterCell(home);
    ASSERT_EQ(Trovehold::currentCellStorage, storage);
    // The home unloaded meanwhile: its chest is another object now.
    chest = w.world.Find(chestID)->As<RE::TESObjectREFR>();

    w.world.CloseContainerMenu();
    w.world.AdvanceTime(1200ms);
    EXPECT_FALSE(Synced());
    EXPECT_EQ(w.world.PeakPendingTimers(), 0u);

    w.world.OpenContainerMenu(chest);
    EXPECT_EQ(Flags(), std::make_pair(true, false)) << "an opening overwrites the stale flag";
    w.world.CloseContainerMenu();
    EXPECT_TRUE(Synced());
}

TEST_F(InHome, OnlyTheContainerMenuCountsInAnyLetterCase) {
    w.world.OpenContainerMenu(chest);
    SendMenu("InventoryMenu", false);
    SendMenu("BarterMenu", true);
    EXPECT_EQ(Flags(), std::make_pair(true, false));
    EXPECT_FALSE(Synced());

    SendMenu("containermenu", false);
    EXPECT_TRUE(Synced());
}

TEST_F(InGame, ContainerMenusAreIgnoredWithoutACurrentStorage) {
    ASSERT_EQ(Trovehold::currentCellStorage, nullptr);
    // Subscribed by hand: the storage lifecycle drops the sink as well.
    Trovehold::Subscribe(&w.world.Ui().menuOpenClose);
    w.listNew->AddForm(gem);
    auto* chest = w.Chest(w.outdoors);
    w.world.OpenContainerMenu(chest);
    EXPECT_FALSE(Trovehold::syncOnContainerClose);
    w.world.CloseContainerMenu();
    EXPECT_TRUE(w.listNew->HasForm(gem));
}

TEST_F(InHome, ThePlayerActivatingAnArtifactSyncs200msLater) {
    auto* loose = w.world.PlaceReference(gem, home);
    w.world.Activate(loose, w.player);
    EXPECT_FALSE(Synced());
    w.world.AdvanceTime(199ms);
    EXPECT_FALSE(Synced());
    w.world.AdvanceTime(1ms);
    EXPECT_TRUE(Synced());
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

TEST_F(InHome, TwoActivationsStartTwoSyncs) {
    auto* loose = w.world.PlaceReference(gem, home);
    w.world.Activate(loose, w.player);
    w.world.AdvanceTime(100ms);
    w.world.Activate(loose, w.player);
    EXPECT_EQ(w.world.PendingTimers(), 2u);

    auto before = InventoryReads();
    w.world.AdvanceTime(200ms);
    auto ran = InventoryReads() - before;
    ASSERT_TRUE(Synced());
    EXPECT_EQ(ran, 2 * ReadsOfOneSync());
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

TEST_F(InHome, OtherActivationsStartNothing) {
    auto* follower = w.Follower(home);
    auto* looseGem = w.world.PlaceReference(gem, home);
    auto* looseJunk = w.world.PlaceReference(junk, home);
    struct Case {
        const char* what;
        RE::TESObjectREFR* target;
        RE::TESObjectREFR* by;
    };
    for (auto c : {Case{"by a follower", looseGem, follower}, Case{"of no artifact", looseJunk, w.player},
                   Case{"of nothing", nullptr, w.player}, Case{"by nobody", looseGem, nullptr}}) {
        w.world.Activate(c.target, c.by);
        EXPECT_EQ(w.world.PendingTimers(), 0u) << c.what;
    }
    w.world.AdvanceTime(200ms);
    EXPECT_FALSE(Synced());
}

// --- The follower team ----------------------------------------------------------

TEST_F(InGame, TheFirstMoveWithoutFollowersStartsNothing) {
    auto* town = w.world.Create<RE::BGSLocation>("Items.esp", w.NextLocalID(), "Whiterun");
    w.world.ChangeLocation(w.player, town);
    EXPECT_EQ(Trovehold::teamSignature, 0u);
    EXPECT_EQ(w.world.PendingTimers(), 0u);
    w.world.AdvanceTime(3000ms);
    EXPECT_TRUE(w.world.Notifications().empty());
}

TEST_F(InGame, ATeamChangeRescansTheFoundList3000msLater) {
    auto* town = w.world.Create<RE::BGSLocation>("Items.esp", w.NextLocalID(), "Whiterun");
    auto* follower = w.Follower(w.outdoors);
    w.world.SetupItem(follower, gem, 1);
    w.listNew->AddForm(gem);

    w.world.ChangeLocation(follower, town);
    EXPECT_EQ(Trovehold::teamSignature, 0u) << "only the player's moves count";
    EXPECT_EQ(w.world.PendingTimers(), 0u);

    w.world.ChangeLocation(w.player, town);
    EXPECT_EQ(Trovehold::teamSignature, follower->GetFormID()) << "taken at once";
    w.world.AdvanceTime(2999ms);
    EXPECT_TRUE(w.world.Notifications().empty());
    EXPECT_FALSE(w.listFound->HasForm(gem));

    w.world.AdvanceTime(1ms);
    EXPECT_THAT(w.world.Notifications(), ::testing::ElementsAre(kTeamChanged));
    EXPECT_TRUE(w.listFound->HasForm(gem));
    EXPECT_FALSE(w.listNew->HasForm(gem));
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);

    w.world.ChangeLocation(w.player, w.world.Create<RE::BGSLocation>("Items.esp", w.NextLocalID()));
    EXPECT_EQ(w.world.PendingTimers(), 0u) << "the same team again";
    w.world.AdvanceTime(3000ms);
    EXPECT_EQ(w.world.Notifications().size(), 1u);
}

TEST_F(InGame, ANewTeamWhoseFormIDsAddUpToTheSameSumStartsNoRescan) {
    auto* town = w.world.Create<RE::BGSLocation>("Items.esp", w.NextLocalID(), "Whiterun");
    auto hire = [&](RE::FormID formID) { return w.Person(w.outdoors, true, true, formID); };
    auto* a = hire(0xFFFFFFF0);
    auto* b = hire(0x00000030);
    w.world.ChangeLocation(w.player, town);
    EXPECT_EQ(Trovehold::teamSignature, 0x20u) << "the sum wraps at 32 bits";
    w.world.AdvanceTime(3000ms);
    ASSERT_EQ(w.world.Notifications().size(), 1u);

    w.world.SetTeammate(a, false);
    w.world.SetTeammate(b, false);
    hire(0xFFFFFF00);
    hire(0x00000120);
    w.world.ChangeLocation(w.player, w.world.Create<RE::BGSLocation>("Items.esp", w.NextLocalID()));
    EXPECT_EQ(Trovehold::teamSignature, 0x20u);
    EXPECT_EQ(w.world.PendingTimers(), 0u) << "the sum cannot tell the two teams apart";
    w.world.AdvanceTime(3000ms);
    EXPECT_EQ(w.world.Notifications().size(), 1u);
}

// --- One event's whole road, through the built library ----------------------------

TEST(SharedLibraryRoad, PickingUpAnArtifactOutsideAHomeMovesItFromNewToFound) {
    support::ModWorld w({.sharedLibrary = true});
    auto* gem = w.Artifact("Gem");
    auto* loose = w.world.PlaceReference(gem, w.outdoors);
    w.StartPlugin();
    auto& vm = w.StartMachine();
    w.StartGame();
    vm.Call("TroveholdPlayer", "RescanNewArtifacts");
    ASSERT_TRUE(w.listNew->HasForm(gem));

    w.world.PickUp(loose, w.player);
    EXPECT_FALSE(w.listNew->HasForm(gem));
    EXPECT_TRUE(w.listFound->HasForm(gem));
    EXPECT_FALSE(w.listStored->HasForm(gem));
    EXPECT_THAT(w.sandbox.LogLines(), ::testing::IsSupersetOf({"[info] Registered RescanNewArtifacts",
                                                               "[info] Total artifacts: 1"}));
    EXPECT_TRUE(vm.Refusals().empty());
}

} // namespace
