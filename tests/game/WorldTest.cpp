// The simulated game must behave as the game does, or the plug-in's tests
// prove nothing.

#include "game/World.h"
#include "Util/FormLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

struct Recorder : RE::BSTEventSink<RE::TESContainerChangedEvent> {
    std::vector<RE::TESContainerChangedEvent> seen;
    std::function<void(const RE::TESContainerChangedEvent&)> then;
    RE::BSEventNotifyControl ProcessEvent(const RE::TESContainerChangedEvent* e,
                                          RE::BSTEventSource<RE::TESContainerChangedEvent>*) override {
        seen.push_back(*e);
        if (then)
            then(*e);
        return RE::BSEventNotifyControl::kContinue;
    }
};

class WorldTest : public ::testing::Test {
protected:
    WorldTest() {
        world.AddFile("Skyrim.esm");
        chestBase = world.Create<RE::TESObjectCONT>("Skyrim.esm", 0x100, "Chest");
        gem = world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x200, "Gem");
        cell = world.CreateCell("Skyrim.esm", 0x300, true, nullptr);
        chest = world.PlaceReference(chestBase, cell);
        world.EventHolder().containerChanged.AddEventSink(&recorder);
    }
    sim::World world;
    RE::TESObjectCONT* chestBase;
    RE::TESObjectMISC* gem;
    RE::TESObjectCELL* cell;
    RE::TESObjectREFR* chest;
    Recorder recorder;
};

TEST_F(WorldTest, RemovingTheLastItemKeepsAZeroEntry) {
    chest->AddObjectToContainer(gem, nullptr, 1, nullptr);
    chest->RemoveItem(gem, 1, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
    auto inventory = chest->GetInventory();
    ASSERT_EQ(inventory.count(gem), 1u);
    EXPECT_EQ(inventory[gem].first, 0);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].oldContainer, 0u);
    EXPECT_EQ(recorder.seen[0].newContainer, chest->GetFormID());
    EXPECT_EQ(recorder.seen[1].oldContainer, chest->GetFormID());
    EXPECT_EQ(recorder.seen[1].newContainer, 0u);
}

TEST_F(WorldTest, BaseContainerCountsAddToTheChanges) {
    chestBase->AddObject(gem, 2);
    chestBase->AddEmptySlot();
    world.MoveItem(chest, world.PlaceReference(chestBase, cell), gem, 5);
    EXPECT_EQ(world.CountOf(chest, gem), 0) << "only what is there can be taken";
    EXPECT_EQ(chest->GetInventory()[gem].first, 0);
}

TEST_F(WorldTest, EventsFireInsideEventsOnTheSameThread) {
    auto* other = world.PlaceReference(chestBase, cell);
    recorder.then = [&](const RE::TESContainerChangedEvent& e) {
        if (e.newContainer == chest->GetFormID())
            other->AddObjectToContainer(gem, nullptr, 1, nullptr);
    };
    chest->AddObjectToContainer(gem, nullptr, 1, nullptr);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1].newContainer, other->GetFormID());
}

TEST_F(WorldTest, SinksChangeSafelyDuringDelivery) {
    Recorder second;
    world.EventHolder().containerChanged.AddEventSink(&second);
    recorder.then = [&](const RE::TESContainerChangedEvent&) {
        world.EventHolder().containerChanged.RemoveEventSink(&second);
        world.EventHolder().containerChanged.AddEventSink(&recorder);
    };
    chest->AddObjectToContainer(gem, nullptr, 1, nullptr);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_TRUE(second.seen.empty());
    EXPECT_EQ(world.EventHolder().containerChanged.SinkCount(), 1u);
}

TEST(FixedString, ComparesWithTextExactlyAndWithItsOwnKindAsTheGamePoolsThem) {
    const RE::BSFixedString name("ContainerMenu");
    EXPECT_TRUE(name == std::string_view("ContainerMenu"));
    EXPECT_FALSE(name == std::string_view("containermenu")) << "the kit compares with text byte for byte";
    EXPECT_TRUE(name == RE::BSFixedString("CONTAINERMENU")) << "one pooled string whatever its letter case";
    EXPECT_FALSE(name == std::string_view("ContainerMenu2"));
}

TEST_F(WorldTest, FormListsChangeOnlyTheirRunTimePart) {
    world.AddFile("Mod.esp");
    auto* list = world.Create<RE::BGSListForm>("Mod.esp", 0x800);
    list->forms.push_back(gem);
    auto* other = world.Create<RE::TESObjectMISC>("Mod.esp", 0x801);
    list->AddForm(other);
    list->AddForm(other);
    list->AddForm(gem);
    EXPECT_EQ(list->AddedIDs().size(), 1u);
    Trovehold::RemoveAddedForm(list, gem);
    Trovehold::RevertAddedForms(list);
    EXPECT_TRUE(list->HasForm(gem));
    EXPECT_FALSE(list->HasForm(other));
}

TEST_F(WorldTest, LocalIDsResolveThroughTheLoadIndex) {
    world.AddFile("Mod.esp");
    auto* item = world.Create<RE::TESObjectMISC>("Mod.esp", 0x800);
    EXPECT_EQ(item->GetFormID(), 0x01000800u);
    EXPECT_EQ(world.Data().LookupForm(0x800, "mod.ESP"), item);
    EXPECT_EQ(world.Data().LookupForm(0x800, "Other.esp"), nullptr);
    EXPECT_EQ(world.Data().LookupForm<RE::BGSListForm>(0x800, "Mod.esp"), nullptr);
}

TEST_F(WorldTest, TimersEndOnlyWhenTheClockReachesThem) {
    bool done = false;
    auto timer = world.StartTimer(std::chrono::milliseconds(1200));
    std::thread([t = std::move(timer), &done, this]() mutable {
        t->Wait();
        world.QueueTask([&] { done = true; });
        t.reset();
    }).detach();
    world.AdvanceTime(std::chrono::milliseconds(1199));
    EXPECT_FALSE(done);
    world.AdvanceTime(std::chrono::milliseconds(1));
    EXPECT_TRUE(done);
    EXPECT_EQ(world.PendingTimers(), 0u);
}

TEST_F(WorldTest, SaveAndLoadKeepListsInventoriesAndPlacedReferences) {
    world.AddFile("Mod.esp");
    auto* list = world.Create<RE::BGSListForm>("Mod.esp", 0x800);
    auto* placed = world.PlaceObjectAtMe(*chest, chestBase, true);
    auto placedID = placed->GetFormID();
    list->AddForm(placed);
    placed->AddObjectToContainer(gem, nullptr, 3, nullptr);
    auto save = world.Save();
    Trovehold::RevertAddedForms(list);
    world.RestoreSave(save);
    auto* restored = world.Find(placedID);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(list->HasForm(restored));
    EXPECT_EQ(world.CountOf(restored->As<RE::TESObjectREFR>(), gem), 3);
    EXPECT_EQ(cell->references.size(), 2u);
}

// --- Events on their own ------------------------------------------------------

template <class Event> struct Seen : RE::BSTEventSink<Event> {
    std::vector<Event> events;
    RE::BSEventNotifyControl ProcessEvent(const Event* e, RE::BSTEventSource<Event>*) override {
        events.push_back(*e);
        return RE::BSEventNotifyControl::kContinue;
    }
};

class LoneEvents : public WorldTest {
protected:
    LoneEvents() {
        town = world.Create<RE::BGSLocation>("Skyrim.esm", 0x400, "Whiterun");
        street = world.CreateCell("Skyrim.esm", 0x301, false, town);
        player = world.CreatePlayer(world.Create<RE::TESNPC>("Skyrim.esm", 0x500), street);
        follower = world.PlaceActor(world.Create<RE::TESNPC>("Skyrim.esm", 0x501), street);
        world.SetTeammate(follower, true);
        world.ActorCellSource().AddEventSink(&cells);
        world.EventHolder().actorLocationChange.AddEventSink(&locations);
        world.Ui().menuOpenClose.AddEventSink(&menus);
    }
    RE::BGSLocation* town;
    RE::TESObjectCELL* street;
    RE::PlayerCharacter* player;
    RE::Actor* follower;
    Seen<RE::BGSActorCellEvent> cells;
    Seen<RE::TESActorLocationChangeEvent> locations;
    Seen<RE::MenuOpenCloseEvent> menus;
};

TEST_F(LoneEvents, ARawContainerChangeIsTheEventAloneAndMovesNothing) {
    chest->AddObjectToContainer(gem, nullptr, 1, nullptr);
    recorder.seen.clear();
    world.SendContainerChangedEvent({0xFF00ABCD, chest->GetFormID(), gem->GetFormID(), -5, {}, 7});
    ASSERT_EQ(recorder.seen.size(), 1u);
    auto& e = recorder.seen[0];
    EXPECT_EQ(e.oldContainer, 0xFF00ABCDu);
    EXPECT_EQ(e.newContainer, chest->GetFormID());
    EXPECT_EQ(e.itemCount, -5);
    EXPECT_EQ(e.uniqueID, 7u);
    EXPECT_EQ(world.CountOf(chest, gem), 1);
}

TEST_F(LoneEvents, OtherMenusSendTheirOwnNames) {
    world.OpenMenu("BarterMenu");
    world.CloseMenu("BarterMenu");
    ASSERT_EQ(menus.events.size(), 2u);
    EXPECT_TRUE(menus.events[0].menuName == std::string_view("BarterMenu"));
    EXPECT_TRUE(menus.events[0].opening);
    EXPECT_FALSE(menus.events[1].opening);
    EXPECT_EQ(world.MenuTarget(), nullptr) << "no container menu has a target";
}

TEST_F(LoneEvents, LeavingACellAloneKeepsThePlayerInIt) {
    world.LeaveCell(street);
    ASSERT_EQ(cells.events.size(), 1u);
    EXPECT_EQ(cells.events[0].cellID, street->GetFormID());
    EXPECT_EQ(cells.events[0].flags, RE::BGSActorCellEvent::CellFlag::kLeave);
    EXPECT_EQ(cells.events[0].actor.native_handle(), player->GetHandle().native_handle());
    EXPECT_EQ(world.PlayerCell(), street);
}

TEST_F(LoneEvents, AFollowerGoingAlongSendsOnlyItsLocationChange) {
    auto* home = world.Create<RE::BGSLocation>("Skyrim.esm", 0x401, "Breezehome");
    auto* hall = world.CreateCell("Skyrim.esm", 0x302, true, home);
    world.EnterCell(hall);
    cells.events.clear();
    world.FollowPlayer(follower);
    EXPECT_EQ(follower->GetParentCell(), hall);
    EXPECT_EQ(std::count(hall->references.begin(), hall->references.end(), follower), 1);
    EXPECT_EQ(std::count(street->references.begin(), street->references.end(), follower), 0);
    EXPECT_TRUE(cells.events.empty()) << "the actor-cell events are the player's alone";
    ASSERT_EQ(locations.events.size(), 1u);
    EXPECT_EQ(locations.events[0].actor.get(), follower);
    EXPECT_EQ(locations.events[0].oldLoc, town);
    EXPECT_EQ(locations.events[0].newLoc, home);

    world.FollowPlayer(follower);
    EXPECT_EQ(locations.events.size(), 1u) << "already there";
}

TEST_F(LoneEvents, AFollowerMovingWithinALocationSendsNothing) {
    auto* square = world.CreateCell("Skyrim.esm", 0x303, false, town);
    world.EnterCell(square);
    world.FollowPlayer(follower);
    EXPECT_EQ(follower->GetParentCell(), square);
    EXPECT_TRUE(locations.events.empty());
}

} // namespace

// --- Worlds a long-played game leaves behind ----------------------------------

namespace {

struct EmptiedCase {
    const char* name;
    bool drop;
    std::int32_t inBase; // the chest's base holds this many gems
    bool entryStays;
};

std::ostream& operator<<(std::ostream& out, const EmptiedCase& c) {
    return out << c.name;
}

class EmptiedEntries : public WorldTest, public ::testing::WithParamInterface<EmptiedCase> {};

// An entry that still cancels what the base container holds is a change, and stays.
TEST_P(EmptiedEntries, GoOnlyWhenTheGameDropsThemAndNothingIsLeftToCancel) {
    auto& c = GetParam();
    world.SetDropEmptiedEntries(c.drop);
    if (c.inBase)
        chestBase->AddObject(gem, c.inBase);
    chest->AddObjectToContainer(gem, nullptr, 1, nullptr);
    chest->RemoveItem(gem, 1 + c.inBase, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
    EXPECT_EQ(chest->inventoryChanges->Find(gem) != nullptr, c.entryStays);
    EXPECT_EQ(world.CountOf(chest, gem), 0);
}

INSTANTIATE_TEST_SUITE_P(World, EmptiedEntries,
                         ::testing::Values(EmptiedCase{"KeptByDefault", false, 0, true},
                                           EmptiedCase{"Dropped", true, 0, false},
                                           EmptiedCase{"KeptWhileItCancelsTheBase", true, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorldTest, SeveralChangeEntriesForOneObjectAllCountForTheGame) {
    chestBase->AddObject(gem, 1);
    world.AddChangeEntry(chest, gem, 0, false);
    world.AddChangeEntry(chest, gem, 3, true);
    world.AddChangeEntry(chest, gem, -2, false);
    ASSERT_EQ(chest->inventoryChanges->entryList->size(), 3u);
    EXPECT_FALSE(chest->inventoryChanges->entryList->front()->IsLeveled());
    EXPECT_TRUE((*chest->inventoryChanges->entryList)[1]->IsLeveled());
    EXPECT_EQ(world.CountOf(chest, gem), 2);
}

// The kit's listing, not the game's count: one entry per object, taken from
// its first change entry, to which the base container's entries add unless
// that change entry is leveled.
struct ListingCase {
    const char* name;
    std::vector<std::pair<std::int32_t, bool>> changes; // the gem's change entries: delta, leveled
    std::vector<std::int32_t> base;                     // the gem's base container entries
    std::int32_t count;
    std::int32_t delta; // of the listing's copy
    bool leveled;
};

std::ostream& operator<<(std::ostream& out, const ListingCase& c) {
    return out << c.name;
}

class InventoryListing : public WorldTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(InventoryListing, FollowsTheKit) {
    auto& c = GetParam();
    for (auto n : c.base)
        chestBase->AddObject(gem, n);
    for (auto [delta, leveled] : c.changes)
        world.AddChangeEntry(chest, gem, delta, leveled);
    auto inventory = chest->GetInventory();
    // The game's entries may go; the listing's copy stays.
    chest->inventoryChanges.reset();
    ASSERT_EQ(inventory.size(), 1u);
    auto& [count, entry] = inventory[gem];
    EXPECT_EQ(count, c.count);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetObject(), gem);
    EXPECT_EQ(entry->countDelta, c.delta);
    EXPECT_EQ(entry->IsLeveled(), c.leveled);
}

INSTANTIATE_TEST_SUITE_P(
    World, InventoryListing,
    ::testing::Values(ListingCase{"ChangesAndBaseAddUp", {{2, false}}, {1}, 3, 2, false},
                      ListingCase{
                          "TheFirstChangeEntryWins", {{0, false}, {3, true}, {-2, false}}, {1}, 1, 0, false},
                      ListingCase{"ALeveledEntryHidesTheBase", {{3, true}, {1, false}}, {2}, 3, 3, true},
                      ListingCase{"BaseEntriesOfOneObjectAddUp", {}, {2, 1}, 3, 0, false},
                      ListingCase{"ARemovalCancelsTheBase", {{-1, false}}, {1}, 0, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorldTest, AnInventoryListingAsksTheFilterAboutEachObject) {
    auto* coin = world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x401, "Coin");
    chestBase->AddObject(coin, 4);
    world.AddChangeEntry(chest, gem, 1, false);
    auto inventory = chest->GetInventory([&](RE::TESBoundObject& object) { return &object == coin; });
    ASSERT_EQ(inventory.size(), 1u);
    EXPECT_EQ(inventory[coin].first, 4);
    EXPECT_EQ(inventory[coin].second->countDelta, 0);
}

TEST_F(WorldTest, ADeletedReferenceLeavesItsCellAndACreatedOneLeavesTheSaves) {
    auto* loose = world.PlaceReference(gem, cell, world.FullID("Skyrim.esm", 0x400));
    auto* made = world.PlaceObjectAtMe(*chest, chestBase, true);
    auto madeID = made->GetFormID();
    world.DeleteReference(loose);
    world.DeleteReference(made);
    EXPECT_TRUE(loose->IsDeleted());
    EXPECT_TRUE(loose->IsDisabled());
    EXPECT_EQ(loose->GetParentCell(), cell) << "it still names its cell";
    EXPECT_EQ(cell->references, std::vector<RE::TESObjectREFR*>{chest});

    world.RestoreSave(world.Save());
    EXPECT_EQ(world.Find(madeID), nullptr) << "the game forgets a deleted reference it made";
    auto* kept = world.Find(world.FullID("Skyrim.esm", 0x400));
    ASSERT_NE(kept, nullptr) << "a data file's reference is kept, deleted";
    EXPECT_TRUE(kept->IsDeleted());
    EXPECT_EQ(cell->references.size(), 1u);
}

TEST_F(WorldTest, AListsReferencesFollowTheReferencesMadeAnewByALoad) {
    world.AddFile("Mod.esp");
    auto* inner = world.Create<RE::BGSListForm>("Mod.esp", 0x801);
    auto* outer = world.Create<RE::BGSListForm>("Mod.esp", 0x800);
    inner->forms.push_back(inner);
    inner->forms.push_back(chest);
    outer->forms.push_back(inner);
    auto chestID = chest->GetFormID();
    world.RestoreSave(world.Save());
    auto* restored = world.Find(chestID);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(inner->forms[1], restored);
    EXPECT_EQ(inner->forms[0], inner);
    EXPECT_EQ(outer->forms[0], inner);
}

} // namespace

namespace {

// A long inventory is looked up through an index; it must answer as the walk
// of the entries would, however they were appended or dropped.
TEST_F(WorldTest, ALongInventoryFindsEachObjectsFirstEntry) {
    std::vector<RE::TESObjectMISC*> items;
    for (RE::FormID i = 0; i < 40; ++i)
        items.push_back(world.Create<RE::TESObjectMISC>("Skyrim.esm", 0x500 + i, "Item"));
    for (auto* item : items)
        world.AddChangeEntry(chest, item, 1, false);
    world.AddChangeEntry(chest, items[3], 5, false);
    auto* changes = chest->inventoryChanges.get();
    EXPECT_EQ(changes->Find(items[3])->countDelta, 1) << "the first of the object's two entries";
    EXPECT_EQ(changes->Find(gem), nullptr);
    world.AddChangeEntry(chest, gem, 2, false);
    EXPECT_EQ(changes->Find(gem)->countDelta, 2) << "an entry appended since the last lookup";
    world.SetDropEmptiedEntries(true);
    chest->RemoveItem(items[3], 1, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
    ASSERT_NE(changes->Find(items[3]), nullptr) << "the second entry stays once the first went";
    EXPECT_EQ(changes->Find(items[3])->countDelta, 5);
    EXPECT_EQ(changes->Find(items[39])->countDelta, 1);
}

} // namespace
